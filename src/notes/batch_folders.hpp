#pragma once

#include <filesystem>
#include <vector>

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
// The job ended. The last one of a folder left empty removes it. Never throws.
void LeaveBatchFolder(const std::filesystem::path& folder);

// The dated folders of the notes of one paste. Two notes resolved within one second would
// share one; a later note takes a numbered variant ("<date and time>(2)") of a name an
// earlier note of the paste used. The first note's folders are those a single note gets.
class PasteFolders {
 public:
  // Makes the folder for the next file of the current note and answers its path, ending
  // in a separator.
  std::filesystem::path Next(const Settings& settings);
  // The note is started; the next one keeps out of its folders.
  void NoteDone();

 private:
  bool Taken(const std::filesystem::path& folder) const;

  std::vector<std::filesystem::path> earlier_;
  std::vector<std::filesystem::path> current_;
};

}  // namespace xhs
