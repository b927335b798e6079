#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "text/codepage.hpp"

namespace xhs {

namespace fs = std::filesystem;

fs::path ToOsPath(std::string_view name) {
  return fs::path(Cp936ToUtf8(name));
}

fs::path ProgramFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

bool IsExistingFile(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_directory(status);
}

bool EntryExists(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  // A dangling link is still an entry that takes the name.
  return fs::exists(fs::symlink_status(path, error));
}

bool CreateFolder(const fs::path& path) {
  if (path.empty()) return false;
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool DeleteFileAt(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(path, error))) return false;
  return ::unlink(path.c_str()) == 0;
}

namespace detail {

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
    // Hidden and marked, so that a leftover after a crash is never taken for a picture.
    fs::path candidate = target;
    candidate.replace_filename("." + target.filename().native() + "." + std::to_string(::getpid()) +
                               "-" + std::to_string(counter.fetch_add(1)) + ".part");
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

}  // namespace detail

namespace {

bool Runs(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

void RemoveAbandonedIn(const fs::path& folder, std::chrono::seconds maxAge, int depth) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::file_status status = entry->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) {
      if (depth > 0) RemoveAbandonedIn(entry->path(), maxAge, depth - 1);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const auto writer = static_cast<pid_t>(detail::TempFileWriter(entry->path().filename()));
    if (writer <= 0) continue;
    std::error_code timeError;
    const auto written = fs::last_write_time(entry->path(), timeError);
    const bool old = !timeError && fs::file_time_type::clock::now() - written > maxAge;
    if (old || !Runs(writer)) ::unlink(entry->path().c_str());
  }
}

}  // namespace

void RemoveAbandonedTempFiles(const fs::path& folder, std::chrono::seconds maxAge) {
  RemoveAbandonedIn(folder, maxAge, 1);
}

bool WriteWholeFile(const fs::path& path, std::string_view bytes) {
  detail::TempFile file;
  return file.Open(path) && file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace xhs
