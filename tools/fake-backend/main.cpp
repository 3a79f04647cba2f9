// ventaro-fake-backend PORT: the fake backend with its seeded shops, on 127.0.0.1 only.
//
// SIGUSR1 takes the backend away (the port refuses connections, as when the shop's internet is
// down) and SIGUSR2 brings it back with everything it had; SIGINT or SIGTERM end it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shop.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT   (0: a free port)\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  unsigned long port = std::strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || port > 65535) {
    std::fprintf(stderr, "%s: not a port: %s\n", argv[0], argv[1]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

  try {
    // What a long run receives is not kept: nobody reads it.
    test::FakeBackend backend({.record = false, .port = static_cast<uint16_t>(port)});
    fake_backend::Shop shop;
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
