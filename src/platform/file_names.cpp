#include "platform/files.hpp"

#include <string>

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
    // "/" ends a name on either OS, as does the OS's own separator.
    if (path[i] == kPathSeparator || path[i] == '/') {
      nameStarted = false;
      dot = std::string_view::npos;
    } else if (path[i] == '.') {
      if (nameStarted) dot = i;
    } else {
      nameStarted = true;
      // An extension holds no space: "name.a b" has none.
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

std::string PathText(const std::filesystem::path& path) {
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (...) {
    return "(a path not in UTF-16)";
  }
}

}  // namespace xhs
