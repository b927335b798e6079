#include "notes/note_text_file.hpp"

#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/temp_file.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

constexpr int kMaxNumberedName = 99;
constexpr std::string_view kExtension = ".txt";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Each line break of text (LF, CRLF or a lone CR) becomes lineEnd; every other byte stays.
void AppendBreaksAs(std::string& out, std::string_view text, std::string_view lineEnd) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += lineEnd;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
}

std::optional<std::string> TimeText(std::optional<std::int64_t> timeMs) {
  if (!timeMs) return std::nullopt;
  // Whole seconds towards the past, for times before 1970 too.
  const std::int64_t seconds = *timeMs / 1000 - (*timeMs % 1000 < 0 ? 1 : 0);
  const std::optional<LocalDateTime> local = LocalTimeAt(seconds);
  // Four digits of year, as on both OSes' dates.
  if (!local || local->year < 1 || local->year > 9999) return std::nullopt;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", local->year, local->month,
                local->day, local->hour, local->minute);
  return std::string(buffer);
}

}  // namespace

std::string NoteTextFileBytes(const NoteText& note, TextFileStyle style) {
  const std::string_view lineEnd = style == TextFileStyle::kNotepad ? "\r\n" : "\n";
  std::string head;
  // A value keeps its line to itself: a line break in it reads as a space.
  const auto line = [&](const UserText& label, std::string_view value) {
    if (value.empty()) return;
    head += label.readable;
    AppendBreaksAs(head, value, " ");
    head += lineEnd;
  };
  line(texts::kNoteTitleLabel, note.title);
  line(texts::kNoteAuthorLabel, note.author);
  line(texts::kNoteTimeLabel, TimeText(note.timeMs).value_or(""));
  line(texts::kNoteLinkLabel, note.link);
  std::string tags;
  for (const std::string& tag : note.tags) {
    if (tag.empty()) continue;
    if (!tags.empty()) tags += ' ';
    tags += tag;
  }
  line(texts::kNoteTagsLabel, tags);
  if (head.empty() && note.text.empty()) return {};

  std::string out;
  out.reserve(kByteOrderMark.size() + head.size() + 2 * note.text.size() + 4);
  if (style == TextFileStyle::kNotepad) out += kByteOrderMark;
  out += head;
  if (!note.text.empty()) {
    if (!head.empty()) out += lineEnd;
    AppendBreaksAs(out, note.text, lineEnd);
    // The last line ends like the others.
    if (!out.ends_with(lineEnd)) out += lineEnd;
  }
  return out;
}

Result<std::filesystem::path> WriteNoteText(const NoteText& note,
                                            const std::filesystem::path& folder) try {
  const std::string bytes = NoteTextFileBytes(note);
  if (bytes.empty()) return std::filesystem::path();
  const Text stem(texts::kNoteTextFileName.cp936);
  TempFile file;
  if (Status opened = file.Open(folder / ToOsPath(stem + Text(kExtension))); !opened)
    return std::move(opened.failure());
  if (Status written = file.Write(bytes.data(), bytes.size()); !written)
    return std::move(written.failure());
  for (int number = 1; number <= kMaxNumberedName; ++number) {
    const Text name = number == 1 ? stem : stem + "(" + std::to_string(number) + ")";
    std::filesystem::path target = folder / ToOsPath(name + Text(kExtension));
    if (std::optional<Status> committed = file.CommitNew(target)) {
      if (!*committed) return std::move(committed->failure());
      return target;
    }
  }
  return Failure::Of(FailureCause::kDisk,
                     PathText(folder / ToOsPath(stem + Text(kExtension))) + ": every number taken");
} catch (const std::bad_alloc&) {
  return Failure::Of(FailureCause::kOutOfMemory, "the note's text file");
}

}  // namespace xhs
