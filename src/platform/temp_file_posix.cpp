#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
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

Status TempFile::Open(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  if (target.filename().empty()) {
    return Failure::Of(FailureCause::kDisk, target.string() + ": no file name");
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target;
    candidate.replace_filename(detail::TempFileName(
        target.filename(), static_cast<unsigned long>(::getpid()), counter.fetch_add(1)));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      path_ = std::move(candidate);
      target_ = target;
      return {};
    }
    if (errno != EEXIST && errno != EINTR)
      return detail::LastOsFailure(FailureCause::kDisk, candidate);
  }
  return Failure::Of(FailureCause::kDisk, target.string() + ": no free temporary name");
}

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
