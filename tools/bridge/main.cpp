// ventaro-bridge PORT DATA_DIR BACKEND_URL
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge.h"

// Runs a bridge::Bridge on the port, data directory and backend address from the command line
// until SIGINT or SIGTERM arrives; both are blocked before the bridge starts, so that sigwait in
// this thread can collect them.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT DATA_DIR BACKEND_URL\n", argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the runtime's threads inherit the mask

  bridge::Options options;
  options.port = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 10));
  options.data_dir = argv[2];
  options.backend_url = argv[3];
  try {
    bridge::Bridge bridge(options);
    uint16_t port = bridge.start();
    std::printf("ventaro-bridge: serving the router on http://127.0.0.1:%u (loopback only)\n", port);
    std::fflush(stdout);
    int received = 0;
    // Leaving the try block afterwards destroys the bridge before the process returns 0.
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ventaro-bridge: %s\n", e.what());
    return 1;
  }
  return 0;
}
