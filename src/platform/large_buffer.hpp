#pragma once

#include <cstddef>

namespace xhs {

// Asks the OS to back a large buffer with huge pages where it can: a 64 MiB body then
// costs 32 page faults instead of 16384. Small buffers and failures are ignored.
void AdviseLargeBuffer(void* data, std::size_t size);

// The size of the OS's memory pages, the unit of ReleaseBufferPages.
std::size_t MemoryPageSize();

// The contents of the whole pages from data (page-aligned) to data + size are no longer
// needed: the OS may take them back without writing them out, and they read as anything
// afterwards. The buffer stays allocated. Failures are ignored.
void ReleaseBufferPages(void* data, std::size_t size);

}  // namespace xhs
