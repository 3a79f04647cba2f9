#pragma once
// Serves server::route over plain HTTP on 127.0.0.1, one router request per HTTP request, so that
// the web client can be developed in a normal browser and integration tests can drive the router.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"

namespace bridge {

struct Options {
  uint16_t port = 0;  // 0: a free port chosen by the system
  std::filesystem::path data_dir;
  std::string backend_url;
};

class Bridge {
 public:
  explicit Bridge(Options options);
  ~Bridge();
  // Binds 127.0.0.1 and starts serving; returns the bound port.
  uint16_t start();
  const app::AppHandle& app() const { return m_app; }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  app::AppHandle m_app;
};

}  // namespace bridge
