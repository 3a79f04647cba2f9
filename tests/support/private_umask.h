#pragma once
// The program's umask for one test: the process makes its files private, as the program does from
// its first line, after starting with the user's umask `user`; the user's comes back at the end.
#include <sys/stat.h>

#include "common/private_files.h"

namespace test {

class PrivateUmask {
 public:
  explicit PrivateUmask(mode_t user) {
    ::umask(user);
    common::make_new_files_private();
  }
  ~PrivateUmask() { common::restore_user_umask(); }
  PrivateUmask(const PrivateUmask&) = delete;
  PrivateUmask& operator=(const PrivateUmask&) = delete;
};

}  // namespace test
