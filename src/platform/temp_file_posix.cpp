#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

Status TempFile::Commit() {
  if (fd_ < 0) return Failure::Of(FailureCause::kDisk, "no file open");
  Status status;
  if (::close(fd_) != 0) status = detail::LastOsFailure(FailureCause::kDisk, path_);
  fd_ = -1;
  if (status.ok() && failed_)
    status = Failure::Of(FailureCause::kDisk, path_.string() + ": a write failed");
  if (status.ok() && ::rename(path_.c_str(), target_.c_str()) != 0) {
    status = detail::LastOsFailure(FailureCause::kDisk, target_);
  }
  if (!status.ok()) {
    ::unlink(path_.c_str());
    return status;
  }
  path_.clear();
  return {};
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace xhs
