/*
 * Builds a name from the process id, the tick count and a process-wide counter, then lets
 * CreateDirectoryW decide whether it is free. The destructor resets attributes and deletes the
 * tree; an empty path_ means there is no folder.
 */
#include <windows.h>

#include <atomic>
#include <string>
#include <system_error>

#include "support/temp_dir.hpp"

namespace xhs::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        base / ("xhs-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64()) + "-" + std::to_string(counter.fetch_add(1)));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name collision is retried, since the advanced counter gives a different name; other
    // errors end the attempts.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  // Tests make read-only files; clear the bit so everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(path_, error);
}

}  // namespace xhs::test
