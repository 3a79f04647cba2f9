#pragma once
// The connection to the encrypted offline database.

namespace offline {

class Database {
 public:
  virtual ~Database() = default;
};

}  // namespace offline
