/*
 * Cuts the state's text out of a page's bytes, has ReadStateFacts read it and moves the facts into
 * a NoteState. When the text is not found or does not parse, the NoteState is returned as it was
 * created, with read still false. The clips are sorted before they are handed out, and ClipOf's
 * binary search depends on it; BestStream uses the same reader on a lone stream object.
 */
#include "notes/note_state.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "notes/note_state_reader.hpp"

namespace xhs {

namespace {

constexpr std::string_view kStateStart = "window.__INITIAL_STATE__=";
constexpr std::string_view kStateEnd = "</script>";

// The state's text as the script holds it, or nullopt when the page has none. The markers
// are ASCII, which no other UTF-8 character holds: a plain byte search finds them.
std::optional<std::string_view> StateText(std::string_view page) {
  const std::size_t start = page.find(kStateStart);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + kStateStart.size();
  const std::size_t end = page.find(kStateEnd, from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view state = page.substr(from, end - from);
  // The statement's ';' and blanks.
  while (!state.empty() && (state.back() == ';' || state.back() == ' ' || state.back() == '\t' ||
                            state.back() == '\r' || state.back() == '\n')) {
    // The reader takes blanks after the value but fails on a ';', so "{...}; " is cut to "{...}".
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
  // lower_bound may stop at the end or at a greater address, so equality is checked. The pointer
  // goes into clips and lasts while that vector is unchanged.
  return clip != clips.end() && clip->first == pictureAddress ? &clip->second : nullptr;
}

NoteState ReadNoteState(std::string_view pageBytes) {
  NoteState state;
  const std::optional<std::string_view> text = StateText(pageBytes);
  if (!text) return state;
  std::optional<detail::StateFacts> facts =
      detail::ReadStateFacts(*text, detail::StateRoot::kPageState);
  if (!facts) return state;
  state.read = true;
  state.noNote = facts->noNote;
  if (std::optional<detail::NoteFacts>& note = facts->note) {
    state.says = std::move(note->says);
    state.hasVideoKey = note->hasVideoKey;
    state.video = std::move(note->video);
    state.clips = std::move(note->clips);
    // Stable, so that lower_bound lands on the page's first picture among those sharing an
    // address.
    std::stable_sort(state.clips.begin(), state.clips.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return state;
}

namespace detail {

std::optional<VideoStream> BestStream(std::string_view streamObject) {
  // The outermost object is taken as the stream itself, so no note is looked for.
  std::optional<StateFacts> facts = ReadStateFacts(streamObject, StateRoot::kStreamObject);
  if (!facts) return std::nullopt;
  return std::move(facts->stream);
}

}  // namespace detail

}  // namespace xhs
