// ventaro-bridge PORT DATA_DIR BACKEND_URL [options]: the program without a window, its private
// scheme served over plain HTTP on 127.0.0.1 (see command_line.h).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "command_line.h"
#include "common/memory.h"
#include "platform/linux/secret_store.h"
#include "secret_service.h"

// Parses the command line, picks where credentials are kept, starts the bridge and stays in wait()
// until the program ends, then exits with its code. Termination signals are blocked before the
// bridge creates threads, so that one dedicated thread can collect them with sigwait() and turn
// them into quit(). A bad command line exits with 2.
int main(int argc, char** argv) {
  common::map_large_blocks();
  auto line = bridge::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!line) {
    std::fprintf(stderr, "ventaro-bridge: %s\n%s", line.error().message.c_str(), bridge::USAGE);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started from here inherits the mask

  bridge::Options& options = line->options;
  // With --memory the Secret Service is not even probed.
  const bool keyring = !line->memory && bridge::secret_service_reachable();
  if (keyring) options.credentials = std::make_shared<platform::SecretServiceStore>();
  // Copied now because the options are moved into the bridge below.
  const std::string data_dir = options.data_dir.string();

  bridge::Bridge bridge(std::move(options));
  auto port = bridge.start();
  if (!port) {
    std::fprintf(stderr, "ventaro-bridge: %s\n", port.error().message.c_str());
    std::fflush(nullptr);
    // Gives 1 if the port could not be bound; after a failed setup it waits for the program's own
    // exit code.
    std::_Exit(bridge.wait());
  }
  std::printf("ventaro-bridge: serving the program on http://127.0.0.1:%u (loopback only)\n", *port);
  std::printf("ventaro-bridge: files in %s/%s\n", data_dir.c_str(), bridge::app_id().c_str());
  if (keyring) {
    std::printf("ventaro-bridge: database key and session in the Secret Service (service %s)\n",
                bridge::app_id().c_str());
  } else {
    std::printf("ventaro-bridge: database key and session in memory: a restart starts a new database\n");
  }
  std::fflush(stdout);

  // The detached thread refers to a local of main(), which holds because main() leaves through
  // _Exit() and never destroys the bridge.
  std::thread([&bridge, signals] {
    int received = 0;
    sigwait(&signals, &received);
    bridge.quit(0);
  }).detach();
  int code = bridge.wait();
  if (bridge.ended_by_itself()) {
    if (code == 0) {
      std::fprintf(stderr,
                   "ventaro-bridge: an update was installed: its installer now replaces the program, "
                   "so the bridge ends\n");
    } else {
      std::fprintf(stderr, "ventaro-bridge: the program ended with exit code %d\n", code);
    }
  }
  // As the program: background tasks are not awaited and nothing is torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}
