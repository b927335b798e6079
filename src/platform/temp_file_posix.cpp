#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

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

bool TempFile::Open(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  if (target.filename().empty()) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target;
    candidate.replace_filename(detail::TempFileName(
        target.filename(), static_cast<unsigned long>(::getpid()), counter.fetch_add(1)));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      path_ = std::move(candidate);
      target_ = target;
      return true;
    }
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

bool TempFile::Write(const char* data, std::size_t size) {
  if (fd_ < 0 || !WriteAll(fd_, data, size)) {
    failed_ = true;
    return false;
  }
  return true;
}

bool TempFile::Commit() {
  if (fd_ < 0) return false;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (failed_ || !closed || ::rename(path_.c_str(), target_.c_str()) != 0) {
    ::unlink(path_.c_str());
    return false;
  }
  path_.clear();
  return true;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace xhs
