/*
 * Copies the texts out of a JSON array: ["a", 7, "b"] gives "a" and "b", an object gives nothing.
 */
#include "offline/sync_ids.h"

namespace offline::sync {

std::vector<std::string> collect_ids(const Json& elements) {
  std::vector<std::string> ids;
  if (!elements.is_array()) return ids;
  for (const Json& element : elements) {
    if (element.is_string()) ids.push_back(element.get<std::string>());
  }
  return ids;
}

}  // namespace offline::sync
