#pragma once
// How the process takes its memory from the system.

namespace common {

// Large blocks (request bodies, page images, documents) are mapped on their own and go back to the
// system as soon as they are freed. The allocator's default keeps them in per-thread heaps, where
// what one request's thread freed stays out of reach of the next job's thread, and the process
// grows to several times what a body needs.
void map_large_blocks();

}  // namespace common
