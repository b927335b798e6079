// The sweep of the temporary files that writers killed mid-write left behind.
#include "platform/files.hpp"
#include "platform/temp_file.hpp"

namespace xhs {

namespace fs = std::filesystem;

namespace {

void RemoveAbandonedIn(const fs::path& folder, std::chrono::seconds maxAge, int depth) {
  for (const detail::FolderEntry& entry : detail::ListFolder(folder)) {
    if (entry.kind == detail::FolderEntry::Kind::kFolder) {
      if (depth > 0) RemoveAbandonedIn(folder / entry.name, maxAge, depth - 1);
      continue;
    }
    if (entry.kind != detail::FolderEntry::Kind::kFile) continue;
    const unsigned long writer = detail::TempFileWriter(entry.name);
    if (writer == 0) continue;
    const bool old = entry.age && *entry.age > maxAge;
    if (old || !detail::ProcessRuns(writer)) (void)DeleteFileAt(folder / entry.name);
  }
}

}  // namespace

void RemoveAbandonedTempFiles(const fs::path& folder, std::chrono::seconds maxAge) {
  RemoveAbandonedIn(folder, maxAge, 1);
}

}  // namespace xhs
