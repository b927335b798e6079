// The note page's state from arbitrary bytes: never reads past the page or throws, and
// what it hands back holds together: every stream has an address, every clip is found,
// what the note says is UTF-8. Inputs reach 64 KiB (unless -max_len says otherwise), so
// that nesting beyond the reader's limit is tried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note_state.hpp"

using namespace xhs;

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

void CheckStream(const VideoStream& stream) {
  Check(!stream.masterUrl.empty());
  for (const Text& backup : stream.backupUrls) Check(!backup.empty());
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
    i += length;
  }
  return true;
}

void CheckState(const NoteState& state) {
  if (!state.read) {
    Check(!state.hasVideoKey && !state.video && state.clips.empty() && !state.says &&
          !state.NoteGone());
    return;
  }
  if (state.says) {
    const NoteText& says = *state.says;
    Check(IsUtf8(says.title) && IsUtf8(says.author) && IsUtf8(says.text) && says.link.empty());
    for (const std::string& tag : says.tags) Check(!tag.empty() && IsUtf8(tag));
  }
  if (state.video) CheckStream(*state.video);
  for (const auto& [address, clip] : state.clips) {
    CheckStream(clip);
    Check(state.ClipOf(address) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  }
  static std::vector<char*> arguments(*argv, *argv + *argc);
  static char maxLen[] = "-max_len=65536";
  arguments.insert(arguments.begin() + 1, maxLen);
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // As a page of its own, and as the state of a page, where most inputs get parsed.
  CheckState(ReadNoteState(bytes));
  const std::string page = "<script>window.__INITIAL_STATE__=" + std::string(bytes) + "</script>";
  CheckState(ReadNoteState(page));
  return 0;
}
