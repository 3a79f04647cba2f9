#pragma once
// The backend HTTPS client shared by every task.

namespace server::upstream {

class Client {
 public:
  virtual ~Client() = default;
};

}  // namespace server::upstream
