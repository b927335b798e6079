/*
 * Answers questions about paths and changes files through std::filesystem and direct POSIX calls,
 * reporting failures in return values. A TempFile is used in the order Open, Write, Commit: bytes
 * gather in a new file beside the target, and only the rename in Commit puts them under the
 * target's name. A failed Write is remembered until Commit, and the destructor removes a file that
 * was not committed.
 */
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

// Follows links, so a link to a file counts and a dangling one does not.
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

// Looks at the entry itself, so a link to a folder is removed while a real folder is refused.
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
    // write may take less than asked: if 4 of 10 bytes go out, the next round starts at byte 4
    // with 6 left.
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
    candidate.replace_filename(TempFileName(
        target.filename(), static_cast<unsigned long>(::getpid()), counter.fetch_add(1)));
    // O_EXCL refuses a name already taken, and the next attempt draws a new counter value.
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
    // Sticky, so a later successful Write cannot let Commit publish a file with a gap.
    failed_ = true;
    return false;
  }
  return true;
}

bool TempFile::Commit() {
  if (fd_ < 0) return false;
  // close can report a delayed write error, so its result counts before the rename.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (failed_ || !closed || ::rename(path_.c_str(), target_.c_str()) != 0) {
    ::unlink(path_.c_str());
    return false;
  }
  // An empty path_ leaves the destructor nothing to unlink.
  path_.clear();
  return true;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::vector<FolderEntry> ListFolder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::file_status status = entry->symlink_status(error);
    // An error ends the listing, keeping the entries gathered so far.
    if (error) break;
    FolderEntry& listed = entries.emplace_back();
    listed.name = entry->path().filename();
    if (fs::is_directory(status)) {
      listed.kind = FolderEntry::Kind::kFolder;
    } else if (fs::is_regular_file(status)) {
      listed.kind = FolderEntry::Kind::kFile;
      std::error_code timeError;
      const auto written = fs::last_write_time(entry->path(), timeError);
      if (!timeError) listed.age = fs::file_time_type::clock::now() - written;
    }
  }
  return entries;
}

bool ProcessRuns(unsigned long pid) {
  // Signal 0 only probes; EPERM means the process exists but may not be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace detail

}  // namespace xhs
