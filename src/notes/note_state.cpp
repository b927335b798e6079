#include "notes/note_state.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "notes/note_state_reader.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

constexpr std::string_view kStateStart = "window.__INITIAL_STATE__=";
constexpr std::string_view kStateEnd = "</script>";

// The state's text as the script holds it, or nullopt when the page has none.
std::optional<std::string_view> StateText(std::string_view page) {
  const Position start = FindText(page, kStateStart);
  if (start == kNotFound) return std::nullopt;
  const Position from = start + static_cast<Position>(kStateStart.size());
  const Position end = FindText(page, kStateEnd, from);
  if (end == kNotFound) return std::nullopt;
  std::string_view state =
      page.substr(static_cast<std::size_t>(from) - 1, static_cast<std::size_t>(end - from));
  // The statement's ';' and blanks: bytes no pair holds, so the end is a character's.
  while (!state.empty() && (state.back() == ';' || state.back() == ' ' || state.back() == '\t' ||
                            state.back() == '\r' || state.back() == '\n')) {
    state.remove_suffix(1);
  }
  return state;
}

}  // namespace

const VideoStream* NoteState::ClipOf(std::string_view pictureAddress) const {
  const auto clip =
      std::lower_bound(clips.begin(), clips.end(), pictureAddress,
                       [](const std::pair<Text, VideoStream>& entry, std::string_view address) {
                         return std::string_view(entry.first) < address;
                       });
  return clip != clips.end() && clip->first == pictureAddress ? &clip->second : nullptr;
}

NoteState ReadNoteState(std::string_view page) {
  NoteState state;
  const std::optional<std::string_view> text = StateText(page);
  if (!text) return state;
  std::optional<detail::StateFacts> facts =
      detail::ReadStateFacts(*text, detail::StateRoot::kPageState);
  if (!facts) return state;
  state.read = true;
  if (std::optional<detail::NoteFacts>& note = facts->note) {
    state.hasVideoKey = note->hasVideoKey;
    state.video = std::move(note->video);
    state.clips = std::move(note->clips);
    std::stable_sort(state.clips.begin(), state.clips.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return state;
}

namespace detail {

std::optional<VideoStream> BestStream(std::string_view streamObject) {
  std::optional<StateFacts> facts = ReadStateFacts(streamObject, StateRoot::kStreamObject);
  if (!facts) return std::nullopt;
  return std::move(facts->stream);
}

}  // namespace detail

}  // namespace xhs
