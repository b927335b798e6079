#include "platform/files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "text/codepage.hpp"

namespace xhs {

namespace fs = std::filesystem;

fs::path ToOsPath(std::string_view name) {
  return fs::path(Cp936ToUtf8(name));
}

fs::path ProgramFolder() {
  std::error_code error;
  // Linux's name for the running executable; the rest of this file is plain POSIX.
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

Status CreateFolder(const fs::path& path) {
  if (path.empty()) return Failure::Of(FailureCause::kFolder, "no folder name");
  if (::mkdir(path.c_str(), 0777) != 0) return detail::LastOsFailure(FailureCause::kFolder, path);
  return {};
}

Status DeleteFileAt(const fs::path& path) {
  if (path.empty()) return Failure::Of(FailureCause::kDisk, "no file name");
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(path, error))) {
    return Failure::Of(FailureCause::kDisk, path.string() + ": is a folder");
  }
  if (::unlink(path.c_str()) != 0) return detail::LastOsFailure(FailureCause::kDisk, path);
  return {};
}

Status DeleteEmptyFolder(const fs::path& path) {
  if (path.empty()) return Failure::Of(FailureCause::kFolder, "no folder name");
  // rmdir refuses a link (ENOTDIR) and a folder with entries.
  if (::rmdir(path.c_str()) != 0) return detail::LastOsFailure(FailureCause::kFolder, path);
  return {};
}

namespace detail {

std::vector<FolderEntry> ListFolder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::file_status status = entry->symlink_status(error);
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
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Failure LastOsFailure(FailureCause cause, const fs::path& path) {
  const int error = errno;
  return Failure::Of(cause, path.string() + ": " + std::generic_category().message(error));
}

}  // namespace detail

}  // namespace xhs
