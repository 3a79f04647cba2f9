#pragma once
// The program without a window: its own start-up and setup step on the headless window host (the
// offline store, the printer choices, the synchronisation loop, the updater state, the real backend
// client and printing through CUPS, serial ports and network printers), with every HTTP request on
// 127.0.0.1 handed to the private scheme's road as a webview request would be. For working on the
// web client in an ordinary browser and for trying the router from outside.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/credential_store.h"

namespace bridge {

struct Updates {
  std::string manifest_url;  // https
  std::string public_key;    // the base64 text of a minisign public-key file
};

struct Options {
  uint16_t port = 0;  // 0: a free port chosen by the system
  // The program's files go to DATA_DIR/<application identifier>/.
  std::filesystem::path data_dir;
  std::string backend_url;
  std::string web_origin;       // empty: the backend's address
  std::string extra_roots_pem;  // authorities trusted besides the built-in ones
  // None: no updater, and the main window opens at once, as in a build without an update key.
  std::optional<Updates> updates;
  // Where the database key and the session are kept; in memory when absent.
  std::shared_ptr<platform::CredentialStore> credentials;
};

// The bridge's application identifier: the program's with ".bridge" after it, so that its
// credentials never meet the program's (a session for one backend is never sent to another).
std::string app_id();

class Bridge {
 public:
  explicit Bridge(Options options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds 127.0.0.1, starts the program and, once its setup step has succeeded, serves; the bound
  // port, or why it did not start (the program has then written its own message too).
  common::Result<uint16_t> start();
  // Waits until the program ends (an update's installer was started, or quit()); its exit code,
  // 1 when it never started.
  int wait();
  void quit(int code = 0);
  // Whether the program asked to end by itself (an update's installer was started), not quit().
  bool ended_by_itself() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace bridge
