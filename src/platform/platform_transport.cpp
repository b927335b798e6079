#include "platform/platform_transport.hpp"

#include <algorithm>

#include "platform/large_buffer.hpp"

// The parts of the engine that are the same over libcurl and WinHttp.

namespace xhs {

void ReserveForBody(Bytes& body, std::optional<std::uint64_t> announced) {
  if (!announced || *announced == 0) return;
  body.reserve(body.size() + static_cast<std::size_t>(std::min(*announced, kMaxReserveBytes)));
  AdviseLargeBuffer(body.data(), body.capacity());
}

bool PlatformTransport::ReadBody(Bytes& body) {
  ReserveForBody(body, AnnouncedLength());
  return ReadBodyTo([&body](const std::uint8_t* data, std::size_t size) {
    body.insert(body.end(), data, data + size);
    return true;
  });
}

}  // namespace xhs
