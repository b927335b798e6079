#pragma once

#include <filesystem>

#include "notes/settings.hpp"

namespace xhs {

// The dated folders the jobs write into, with the jobs in flight in each, process-wide and
// under one lock: a folder in which nothing was saved goes when its last job ends, and never
// while another job of it, of any note or worker, is still to come.

// Creates the folder (one level; an existing one stays).
void CreateBatchFolder(const std::filesystem::path& folder);
// One job more in flight in folder. The first makes the folder and finds out whether it is
// a folder a file can be made in; answers that. Throws std::bad_alloc, nothing entered.
bool EnterBatchFolder(const std::filesystem::path& folder);
// Whether the folder a job entered takes files; a job answered false fails without a transfer.
bool BatchFolderTakesFiles(const std::filesystem::path& folder);
// The job ended. The last one of a folder left empty removes it, and so one that holds
// only the files KeepWithBatchFolder named, which go first. Never throws.
void LeaveBatchFolder(const std::filesystem::path& folder);
// file, in folder (entered), only accompanies what its jobs save: where they save nothing it
// goes with the folder. Throws std::bad_alloc, nothing kept.
void KeepWithBatchFolder(const std::filesystem::path& folder, const std::filesystem::path& file);

// The dated folder of one note, chosen once: named by one reading of the clock when the
// note's first file is started, a numbered variant ("<date and time>(2)", "(3)", ...) where an
// earlier note of this program took the name, whichever paste or window it came from. Held
// as a job in flight of its own while the note's jobs are started, so it never goes between
// two of them; with none started and nothing in it, it goes with this.
class NoteFolder {
 public:
  // Makes the folder. Throws std::bad_alloc, nothing entered.
  explicit NoteFolder(const Settings& settings);
  ~NoteFolder();
  NoteFolder(const NoteFolder&) = delete;
  NoteFolder& operator=(const NoteFolder&) = delete;

  // The folder's path, ending in a separator.
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace xhs
