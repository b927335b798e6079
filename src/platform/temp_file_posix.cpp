#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/files.hpp"

namespace xhs {

namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

namespace detail {

unsigned long CurrentProcessId() {
  return static_cast<unsigned long>(::getpid());
}

std::optional<Result<int>> CreateNewFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return Result<int>(fd);
  if (errno == EEXIST || errno == EINTR) return std::nullopt;
  return Result<int>(LastOsFailure(FailureCause::kDisk, path));
}

}  // namespace detail

Status TempFile::Write(const char* data, std::size_t size) {
  if (fd_ < 0) {
    failed_ = true;
    return Failure::Of(FailureCause::kDisk, "no file open");
  }
  if (!WriteAll(fd_, data, size)) {
    failed_ = true;
    return detail::LastOsFailure(FailureCause::kDisk, path_);
  }
  return {};
}

Status TempFile::Close() {
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      failed_ = true;
      return detail::LastOsFailure(FailureCause::kDisk, path_);
    }
  } else if (path_.empty()) {
    return Failure::Of(FailureCause::kDisk, "no file open");
  }
  if (failed_) return Failure::Of(FailureCause::kDisk, path_.string() + ": a write failed");
  return {};
}

Status TempFile::Commit() {
  Status status = Close();
  if (status.ok() && ::rename(path_.c_str(), target_.c_str()) != 0) {
    status = detail::LastOsFailure(FailureCause::kDisk, target_);
  }
  if (!status.ok()) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    return status;
  }
  path_.clear();
  return {};
}

namespace {

enum class Renamed { kDone, kTaken, kFailed };  // kFailed: errno says why

Renamed RenameToFreeName(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Renamed::kDone;
  }
  if (errno == EEXIST) return Renamed::kTaken;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Renamed::kFailed;
  // A file system without the flag: a second link is made only under a free name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return Renamed::kDone;
  }
  if (errno == EEXIST) return Renamed::kTaken;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return Renamed::kFailed;
  // Nor links (FAT): the name is looked at first, so only a writer at the same instant
  // could be replaced.
  struct stat entry {};
  if (::lstat(to.c_str(), &entry) == 0) return Renamed::kTaken;
  return ::rename(from.c_str(), to.c_str()) == 0 ? Renamed::kDone : Renamed::kFailed;
}

}  // namespace

std::optional<Status> TempFile::CommitNew(const fs::path& target) {
  Status status = Close();
  if (status.ok()) {
    switch (RenameToFreeName(path_, target)) {
      case Renamed::kDone:
        path_.clear();
        return Status();
      case Renamed::kTaken:
        return std::nullopt;
      case Renamed::kFailed:
        status = detail::LastOsFailure(FailureCause::kDisk, target);
        break;
    }
  }
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  return status;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace xhs
