#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "text/text.hpp"

namespace xhs::test {

// The whole file, or the empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void MakeFile(const std::filesystem::path& path, std::string_view bytes);
// The names in a folder (UTF-8), sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::filesystem::path& folder);
// Reproducible bytes of every value, for bodies that must arrive exactly.
std::string RandomBytes(std::size_t size, unsigned seed);
// The i-th picture's file name in the shape the service's addresses have, distinct for
// each i and ending as the picture search wants.
std::string PictureName(int i);
// A body as a string, for comparing with what was sent.
inline std::string AsString(const Bytes& bytes) {
  return std::string(AsView(bytes));
}
// The cause a step failed with, by its name ("refused", "http status", ...), or "ok".
inline std::string CauseOf(const Status& status) {
  return status.ok() ? "ok" : std::string(FailureCauseName(status.failure().cause));
}
template <typename T>
std::string CauseOf(const Result<T>& result) {
  return CauseOf(result.status());
}
// What the library or the OS said of a failure, for the message of a check on its cause.
inline std::string DetailOf(const Status& status) {
  return status.ok() ? std::string() : status.failure().detail;
}
template <typename T>
std::string DetailOf(const Result<T>& result) {
  return DetailOf(result.status());
}
// A fetch's body, or nullopt when it failed: for comparing with the bytes expected. Moved,
// not copied, as a picture may be the size of the limit.
inline std::optional<Bytes> Fetched(Result<Bytes> fetched) {
  if (!fetched) return std::nullopt;
  return std::move(fetched).value();
}

}  // namespace xhs::test
