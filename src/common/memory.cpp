#include "common/memory.h"

#include <malloc.h>

namespace common {

namespace {

// Above this a block is mapped; below it the heap serves, as it does best.
constexpr int LARGE_BLOCK = 1 << 20;

}  // namespace

void map_large_blocks() {
  (void)mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK);
}

}  // namespace common
