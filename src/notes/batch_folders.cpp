#include "notes/batch_folders.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "notes/download_jobs.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace xhs {

namespace {

struct InFlight {
  std::size_t jobs = 0;
  bool takesFiles = false;
  // The files that go with the folder should nothing else be saved in it.
  std::vector<std::filesystem::path> companions;
};

// Removes the companions when they are all the folder holds; true when they were.
bool RemoveLoneCompanions(const std::filesystem::path& own,
                          const std::vector<std::filesystem::path>& companions) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(own, error), end; !error && entry != end;
       entry.increment(error)) {
    if (std::find(companions.begin(), companions.end(), entry->path().filename()) ==
        companions.end()) {
      return false;
    }
  }
  if (error) return false;
  for (const std::filesystem::path& name : companions) std::filesystem::remove(own / name, error);
  return true;
}

struct Folders {
  std::mutex mutex;
  // By the path's own spelling: every job looks its folder up, and comparing paths part by
  // part costs more than hashing the string once.
  std::unordered_map<std::filesystem::path::string_type, InFlight> inFlight;
  // The notes' folder names this program gave, each with how many notes asked for it.
  std::unordered_map<std::filesystem::path::string_type, unsigned> named;
};

Folders& AllFolders() {
  // Never destroyed: detached jobs may still leave their folders while the process ends.
  static Folders* const folders = new Folders;
  return *folders;
}

// The folder's own entry: a trailing separator would make the OS follow a link.
std::filesystem::path EntryOf(const std::filesystem::path& folder) {
  return folder.has_filename() ? folder : folder.parent_path();
}

bool TakesFiles(const std::filesystem::path& folder) {
  try {
    std::error_code error;
    return std::filesystem::is_directory(folder, error) && CanWriteFolder(EntryOf(folder));
  } catch (const std::bad_alloc&) {
    return false;  // its jobs fail, and say so
  }
}

}  // namespace

void CreateBatchFolder(const std::filesystem::path& folder) {
  Folders& folders = AllFolders();
  std::lock_guard<std::mutex> hold(folders.mutex);
  (void)CreateFolder(folder);
}

bool EnterBatchFolder(const std::filesystem::path& folder) {
  Folders& folders = AllFolders();
  std::lock_guard<std::mutex> hold(folders.mutex);
  InFlight& entry = folders.inFlight[folder.native()];
  if (entry.jobs++ == 0) {
    // The folder may have gone with the last job of an earlier note in the same second.
    (void)CreateFolder(folder);
    entry.takesFiles = TakesFiles(folder);
  }
  return entry.takesFiles;
}

void KeepWithBatchFolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
  Folders& folders = AllFolders();
  std::lock_guard<std::mutex> hold(folders.mutex);
  const auto entry = folders.inFlight.find(folder.native());
  if (entry != folders.inFlight.end()) entry->second.companions.push_back(file.filename());
}

bool BatchFolderTakesFiles(const std::filesystem::path& folder) {
  Folders& folders = AllFolders();
  std::lock_guard<std::mutex> hold(folders.mutex);
  const auto entry = folders.inFlight.find(folder.native());
  return entry != folders.inFlight.end() && entry->second.takesFiles;
}

void LeaveBatchFolder(const std::filesystem::path& folder) {
  Folders& folders = AllFolders();
  std::lock_guard<std::mutex> hold(folders.mutex);
  const auto entry = folders.inFlight.find(folder.native());
  if (entry == folders.inFlight.end() || --entry->second.jobs > 0) return;
  const std::vector<std::filesystem::path> companions = std::move(entry->second.companions);
  folders.inFlight.erase(entry);
  // Only a real, empty folder: removing fails for one that holds anything, and a link of
  // that name is not ours to remove.
  try {
    const std::filesystem::path own = EntryOf(folder);
    std::error_code error;
    if (std::filesystem::symlink_status(own, error).type() ==
        std::filesystem::file_type::directory) {
      if (!companions.empty() && !RemoveLoneCompanions(own, companions)) return;
      std::filesystem::remove(own, error);
    }
  } catch (const std::bad_alloc&) {
    // No memory for the path: the empty folder stays, nothing else is lost.
  }
}

NoteFolder::NoteFolder(const Settings& settings) {
  const Text name = DateTimeText(settings.Now());
  path_ = BatchFolderPath(settings, name);
  unsigned earlier = 0;
  {
    Folders& folders = AllFolders();
    std::lock_guard<std::mutex> hold(folders.mutex);
    earlier = folders.named[path_.native()]++;
  }
  // A name of the clock holds no "(": a variant never meets another second's name.
  if (earlier > 0)
    path_ = BatchFolderPath(settings, name + "(" + std::to_string(earlier + 1) + ")");
  EnterBatchFolder(path_);
}

NoteFolder::~NoteFolder() {
  LeaveBatchFolder(path_);
}

}  // namespace xhs
