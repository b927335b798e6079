// The sweep of the temporary files that writers killed mid-write left behind.
#include "platform/files.hpp"
#include "platform/temp_file.hpp"

namespace xhs {

namespace fs = std::filesystem;

namespace {

// What the sweep of one folder did: whether it removed a file, and whether any entry stays.
struct Swept {
  bool removed = false;
  bool left = false;
};

Swept RemoveAbandonedIn(const fs::path& folder, std::chrono::seconds maxAge, bool intoFolders) {
  Swept swept;
  for (const detail::FolderEntry& entry : detail::ListFolder(folder)) {
    if (entry.kind == detail::FolderEntry::Kind::kFolder && intoFolders) {
      const fs::path inner = folder / entry.name;
      const Swept innerSwept = RemoveAbandonedIn(inner, maxAge, false);
      // A dated folder that held only what a killed download left is no download either;
      // one the user or another run emptied or filled is theirs.
      if (innerSwept.removed && !innerSwept.left && DeleteEmptyFolder(inner)) continue;
      swept.left = true;
      continue;
    }
    if (entry.kind == detail::FolderEntry::Kind::kFile) {
      const unsigned long writer = detail::TempFileWriter(entry.name);
      const bool old = entry.age && *entry.age > maxAge;
      if (writer != 0 && (old || !detail::ProcessRuns(writer)) &&
          DeleteFileAt(folder / entry.name)) {
        swept.removed = true;
        continue;
      }
    }
    swept.left = true;
  }
  return swept;
}

}  // namespace

void RemoveAbandonedTempFiles(const fs::path& folder, std::chrono::seconds maxAge) {
  (void)RemoveAbandonedIn(folder, maxAge, true);
}

}  // namespace xhs
