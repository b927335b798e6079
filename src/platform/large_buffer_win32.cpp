#include "platform/large_buffer.hpp"

#include <windows.h>

namespace xhs {

// Windows backs heap memory with large pages only for memory allocated that way with the
// "lock pages in memory" privilege, which a desktop user lacks: nothing to advise.
void AdviseLargeBuffer(void*, std::size_t) {}

std::size_t MemoryPageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void ReleaseBufferPages(void* data, std::size_t size) {
  if (size > 0) VirtualAlloc(data, size, MEM_RESET, PAGE_READWRITE);
}

}  // namespace xhs
