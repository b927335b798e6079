#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xhs {

// What a note says, as its page's state holds it, in UTF-8 read from the page's own bytes:
// emoji and every other character kept. An empty field is one the state does not give.
struct NoteText {
  std::string title;
  std::string author;                  // the user's nickname
  std::optional<std::int64_t> timeMs;  // the note's time, milliseconds since 1970 (UTC)
  std::vector<std::string> tags;       // the tag names, in the state's order
  std::string text;                    // the note's own text, line breaks as it holds them
  std::string link;                    // the address the page was fetched from
};

}  // namespace xhs
