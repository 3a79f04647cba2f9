#pragma once
// The public root certification authorities that the backend client trusts, compiled into the
// program at build time (PEM). The system's certificate store is never consulted.
#include <string_view>

namespace server::upstream {

std::string_view built_in_roots();

}  // namespace server::upstream
