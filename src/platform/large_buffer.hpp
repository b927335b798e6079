#pragma once

#include <cstddef>

namespace xhs {

// Asks the OS to back a large buffer with huge pages where it can: a 64 MiB body then
// costs 32 page faults instead of 16384. Small buffers and failures are ignored.
void AdviseLargeBuffer(void* data, std::size_t size);

}  // namespace xhs
