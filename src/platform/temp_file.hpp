#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/failure.hpp"

namespace xhs {

// A new file under a hidden temporary name in its target's folder. Commit renames it onto
// the target; a file never committed, or one whose write failed, is removed.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  Status Open(const std::filesystem::path& targetPath);
  Status Write(const char* data, std::size_t size);
  Status Commit();
  // Renames the file onto target, in the same folder as Open's, only if no entry (file,
  // folder, link) has that name: nullopt when one has, the file kept for another name;
  // else Commit's outcome.
  std::optional<Status> CommitNew(const std::filesystem::path& target);

 private:
  // Closes the file once; fails when it or an earlier write failed.
  Status Close();

  int fd_ = -1;  // on Windows the handle, which fits in 32 bits there too
  bool failed_ = false;
  std::filesystem::path path_;
  std::filesystem::path target_;
};

namespace detail {

// The name a TempFile for targetName is written under, ".<name>.<pid>-<n>.part": hidden
// and marked, so that a leftover after a crash is never taken for a picture.
std::filesystem::path TempFileName(const std::filesystem::path& targetName, unsigned long writer,
                                   unsigned serial);
// The writer's process id in a TempFile's name, or 0 for any other name.
unsigned long TempFileWriter(const std::filesystem::path& fileName);

// The OS's part of TempFile::Open, one call each: this process's id, and a new file made
// at path only if no entry has that name, open for writing (hidden too where the OS has
// the attribute). CreateNewFile answers its handle as TempFile keeps it, nullopt when the
// name is taken (or the call was interrupted: another name is tried), or the failure.
unsigned long CurrentProcessId();
std::optional<Result<int>> CreateNewFile(const std::filesystem::path& path);

}  // namespace detail

}  // namespace xhs
