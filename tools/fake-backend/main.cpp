// ventaro-fake-backend [--tls-ca FILE] [--update-key FILE] [--offer-update VERSION] PORT
//
// The fake backend with its seeded shops, on 127.0.0.1 only (PORT 0: a free one).
//   --tls-ca FILE          serve https with a throwaway authority, whose certificate goes to FILE
//                          (the program's updater asks only https addresses)
//   --update-key FILE      write the public key that signs the updates to FILE, as the program's
//                          update key setting takes it
//   --offer-update VERSION the manifest offers VERSION, with a small signed installer that only
//                          leaves a note FILE.ran beside itself; without it the manifest offers nothing
//
// SIGUSR1 takes the backend away (the port refuses connections, as when the shop's internet is
// down) and SIGUSR2 brings it back with everything it had; SIGINT or SIGTERM end it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "shop.h"
#include "support/minisign_signer.h"

namespace {

struct Arguments {
  uint16_t port = 0;
  std::optional<std::string> tls_ca;
  std::optional<std::string> update_key;
  std::optional<std::string> offer_update;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  std::optional<std::string> port;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    std::optional<std::string>* option = word == "--tls-ca"         ? &arguments.tls_ca
                                         : word == "--update-key"   ? &arguments.update_key
                                         : word == "--offer-update" ? &arguments.offer_update
                                                                    : nullptr;
    if (option != nullptr) {
      if (++i == argc) return std::nullopt;
      *option = argv[i];
    } else if (!port && !word.starts_with("-")) {
      port = word;
    } else {
      return std::nullopt;
    }
  }
  if (!port) return std::nullopt;
  char* end = nullptr;
  unsigned long number = std::strtoul(port->c_str(), &end, 10);
  if (port->empty() || *end != '\0' || number > 65535) return std::nullopt;
  arguments.port = static_cast<uint16_t>(number);
  return arguments;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Arguments> arguments = parse(argc, argv);
  if (!arguments) {
    std::fprintf(stderr, "usage: %s [--tls-ca FILE] [--update-key FILE] [--offer-update VERSION] PORT\n",
                 argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

  try {
    // What a long run receives is not kept: nobody reads it.
    test::FakeBackend backend(
        {.tls = arguments->tls_ca.has_value(), .record = false, .port = arguments->port});
    if (arguments->tls_ca && !write_file(*arguments->tls_ca, backend.ca_pem())) {
      std::fprintf(stderr, "ventaro-fake-backend: cannot write %s\n", arguments->tls_ca->c_str());
      return 1;
    }
    const test::MinisignKey key;
    if (arguments->update_key && !write_file(*arguments->update_key, key.public_key_text())) {
      std::fprintf(stderr, "ventaro-fake-backend: cannot write %s\n", arguments->update_key->c_str());
      return 1;
    }
    fake_backend::Shop shop;
    if (arguments->offer_update) {
      const std::string& version = *arguments->offer_update;
      // A stand-in: it leaves a note beside itself where a real installer installs the new version.
      const std::string installer =
          "#!/bin/sh\necho \"Ventaro " + version + " would be installed now ($*).\" > \"$0.ran\"\n";
      const std::string file = "ventaro-" + version + "-installer";
      shop.publish_update(
          backend.base_url(),
          {version, installer, key.sign(installer, test::MinisignKey::trusted_comment(file, version))});
    }
    shop.serve_on(backend);
    std::printf("ventaro-fake-backend: serving on %s (loopback only), pid %d\n", backend.base_url().c_str(),
                static_cast<int>(getpid()));
    std::printf("ventaro-fake-backend: sign in as %s with the password %s\n", shop.options().email.c_str(),
                shop.options().password.c_str());
    std::fflush(stdout);
    while (true) {
      int received = 0;
      if (sigwait(&signals, &received) != 0) return 1;
      if (received == SIGUSR1) {
        backend.stop_serving();
        std::printf("ventaro-fake-backend: gone (SIGUSR2 brings it back)\n");
      } else if (received == SIGUSR2) {
        std::printf(backend.serve_again() ? "ventaro-fake-backend: back\n"
                                          : "ventaro-fake-backend: the port could not be bound again\n");
      } else {
        break;
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ventaro-fake-backend: %s\n", e.what());
    return 1;
  }
  return 0;
}
