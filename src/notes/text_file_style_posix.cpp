#include "notes/note_text_file.hpp"

namespace xhs {

TextFileStyle NativeTextFileStyle() {
  return TextFileStyle::kPlain;
}

}  // namespace xhs
