#pragma once
// Helpers of the synchronisation with the backend.
#include <string>
#include <vector>

#include "offline/json.h"

namespace offline::sync {

// The string elements of a JSON array, in order; every other element (and a non-array) is skipped.
std::vector<std::string> collect_ids(const Json& elements);

}  // namespace offline::sync
