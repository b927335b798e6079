// The note page's state from arbitrary bytes: never reads past the page or throws, and
// what it hands back holds together: every stream has an address, every clip is found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

void CheckState(const NoteState& state) {
  if (!state.read) {
    Check(!state.hasVideoKey && !state.video && state.clips.empty());
    return;
  }
  if (state.video) CheckStream(*state.video);
  for (const auto& [address, clip] : state.clips) {
    CheckStream(clip);
    Check(state.ClipOf(address) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // As a page of its own, and as the state of a page, where most inputs get parsed.
  CheckState(ReadNoteState(bytes));
  const std::string page = "<script>window.__INITIAL_STATE__=" + std::string(bytes) + "</script>";
  CheckState(ReadNoteState(page));
  return 0;
}
