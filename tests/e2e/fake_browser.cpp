// The desktop's default web browser in the end-to-end tests: the program opens the service's
// sign-in page in it. It writes each address it is given to the file that VENTARO_E2E_BROWSER_LOG
// names; for Google it then does what a person's browser does once the person has signed in there:
// it follows the page back to the program's loopback listener. For Apple it stays on the page, as
// a person who gave up.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string url = argv[1];
  if (const char* log = std::getenv("VENTARO_E2E_BROWSER_LOG"))
    std::ofstream(log, std::ios::app) << url << "\n";
  if (url.find("provider=google") == std::string::npos) return 0;

  // https://127.0.0.1:PORT/desktop/sign-in?...: the fake backend with its throwaway authority.
  const size_t path = url.find('/', url.find("//") + 2);
  if (path == std::string::npos) return 1;
  httplib::Client site(url.substr(0, path));
  site.enable_server_certificate_verification(false);
  site.set_connection_timeout(10);
  site.set_read_timeout(10);
  auto page = site.Get(url.substr(path));
  if (!page || page->status != 302) return 1;

  // http://127.0.0.1:PORT/callback?code=...&state=...: the program's listener.
  const std::string back = page->get_header_value("Location");
  const size_t callback = back.find("/callback");
  if (!back.starts_with("http://127.0.0.1:") || callback == std::string::npos) return 1;
  httplib::Client program(back.substr(0, callback));
  program.set_connection_timeout(10);
  program.set_read_timeout(10);
  auto done = program.Get(back.substr(callback));
  return done && done->status == 200 ? 0 : 1;
}
