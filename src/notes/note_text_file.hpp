#pragma once

#include <filesystem>
#include <string>

#include "notes/note_text.hpp"
#include "platform/failure.hpp"

namespace xhs {

// How a text file is laid out for the OS's own editor: UTF-8 either way; Notepad's with a
// byte-order mark and CRLF line ends, else no mark and LF.
enum class TextFileStyle { kPlain, kNotepad };
// The OS's own: Notepad's on Windows, plain elsewhere.
TextFileStyle NativeTextFileStyle();

// The bytes of a note's text file: a line for each of title, author, time (local,
// "YYYY-MM-DD HH:MM"), link and tags that the note has, an empty line, then the note's
// text, its line breaks made the style's. Empty when the note has none of these.
std::string NoteTextFileBytes(const NoteText& note, TextFileStyle style = NativeTextFileStyle());

// Writes the note's text file into folder whole, as "笔记.txt", or "笔记(2).txt" and on when
// that name is taken: an existing entry is never replaced. Answers the file's path; an empty
// one for a note with nothing to say, which writes no file.
Result<std::filesystem::path> WriteNoteText(const NoteText& note,
                                            const std::filesystem::path& folder);

}  // namespace xhs
