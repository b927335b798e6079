#include "platform/large_buffer.hpp"

namespace xhs {

// Windows backs heap memory with large pages only for memory allocated that way with the
// "lock pages in memory" privilege, which a desktop user lacks: nothing to advise.
void AdviseLargeBuffer(void*, std::size_t) {}

}  // namespace xhs
