#include "platform/files.hpp"

namespace xhs {

namespace {

// Where the extension starts: the last dot of the last component. Walks by characters,
// since the second byte of a code page 936 character may look like ASCII punctuation.
std::size_t ExtensionStart(std::string_view path) {
  std::size_t dot = std::string_view::npos;
  bool nameStarted = false;  // dots that open a name (".profile", "..") start no extension
  for (std::size_t i = 0; i < path.size();) {
    if (IsHighByte(path[i])) {
      nameStarted = true;
      i += 2;
      continue;
    }
    // Windows takes "/" as a separator too.
    if (path[i] == kPathSeparator || path[i] == '/') {
      nameStarted = false;
      dot = std::string_view::npos;
    } else if (path[i] == '.') {
      if (nameStarted) dot = i;
    } else {
      nameStarted = true;
      // As in the Windows shell: a space after the dot means there is no extension.
      if (path[i] == ' ') dot = std::string_view::npos;
    }
    ++i;
  }
  return dot == std::string_view::npos ? path.size() : dot;
}

}  // namespace

Text FileExtensionOf(std::string_view path) {
  return Text(path.substr(ExtensionStart(path)));
}

Text PathWithoutExtension(std::string_view path) {
  return Text(path.substr(0, ExtensionStart(path)));
}

namespace detail {

unsigned long TempFileWriter(const std::filesystem::path& fileName) {
  using Char = std::filesystem::path::value_type;
  using View = std::basic_string_view<Char>;
  const View name = fileName.native();
  constexpr Char kSuffix[] = {'.', 'p', 'a', 'r', 't', 0};
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix)) return 0;
  const View stem = name.substr(0, name.size() - View(kSuffix).size());
  const std::size_t dot = stem.rfind('.');
  const std::size_t dash = stem.rfind('-');
  if (dot == View::npos || dot == 0 || dash == View::npos || dash < dot + 2 ||
      dash + 1 == stem.size()) {
    return 0;
  }
  const auto digits = [](View run) {
    for (const Char c : run) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  const View pid = stem.substr(dot + 1, dash - dot - 1);
  if (!digits(pid) || !digits(stem.substr(dash + 1)) || pid.size() > 9) return 0;
  unsigned long value = 0;
  for (const Char c : pid) value = value * 10 + static_cast<unsigned long>(c - '0');
  return value;
}

}  // namespace detail

}  // namespace xhs
