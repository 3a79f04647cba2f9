/*
 * Ends the program when a state is missing, naming its type in readable form.
 */
#include "app/state_registry.h"

#include <cxxabi.h>

#include <cstdlib>

#include "common/result.h"

namespace app {

void StateRegistry::not_managed(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : mangled;
  // The name is already copied, and free accepts the null pointer of a failed demangling.
  std::free(readable);
  common::fatal("state not managed: " + name + " was used before it was registered");
}

}  // namespace app
