#include "platform/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace xhs {

void AdviseLargeBuffer(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t end = (start + size) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)end;
#endif
}

std::size_t MemoryPageSize() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void ReleaseBufferPages(void* data, std::size_t size) {
  if (size > 0) madvise(data, size, MADV_DONTNEED);
}

}  // namespace xhs
