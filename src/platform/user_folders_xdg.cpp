#include "platform/user_folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "text/codepage.hpp"

namespace xhs {

namespace fs = std::filesystem;

namespace {

// An absolute path from the environment, or empty: relative values are ignored, as the
// XDG base directory rules say.
fs::path AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return {};
  return fs::path(value);
}

fs::path HomeFolder() {
  fs::path home = AbsoluteFromEnvironment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return {};
}

void SkipBlanks(std::string_view& line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/..." or XDG_DOWNLOAD_DIR="/...". The
// file is a shell fragment that xdg-user-dir sources, so the value is read as the shell
// reads a double-quoted word: a backslash escapes only $ ` " and itself.
std::optional<fs::path> DownloadDirOnLine(std::string_view line, const fs::path& home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  SkipBlanks(line);
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  line.remove_prefix(kKey.size());
  SkipBlanks(line);
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  SkipBlanks(line);
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < line.size() &&
        std::string_view("$`\"\\").find(line[i + 1]) != std::string_view::npos) {
      value += line[++i];
      continue;
    }
    value += c;
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (std::string_view(value).substr(0, kHome.size()) == kHome) {
    const std::string rest = value.substr(kHome.size());
    if (home.empty() || (!rest.empty() && rest.front() != '/')) return std::nullopt;
    return fs::path(home.native() + rest);
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  return fs::path(value);
}

// The path's real form when it exists; otherwise what is left after resolving the part that
// exists, so a missing temporary folder still compares.
fs::path RealPath(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  if (error) real = fs::weakly_canonical(path, error);
  if (error) real = fs::absolute(path, error).lexically_normal();
  return real;
}

fs::path ConfiguredDownloadFolder(const fs::path& home) {
  fs::path config = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home / ".config";
  std::optional<fs::path> found;
  if (!config.empty()) {
    std::ifstream file(config / "user-dirs.dirs");
    // As when the shell sources it, the last assignment counts.
    for (std::string line; std::getline(file, line);) {
      if (auto folder = DownloadDirOnLine(line, home)) found = std::move(folder);
    }
  }
  if (found) return *found;
  return AbsoluteFromEnvironment("XDG_DOWNLOAD_DIR");
}

}  // namespace

fs::path UserDownloadFolder() {
  const fs::path home = HomeFolder();
  fs::path folder = ConfiguredDownloadFolder(home);
  if (folder.empty() && !home.empty()) folder = home / "Downloads";
  if (folder.empty()) return {};
  std::error_code error;
  fs::create_directories(folder, error);
  return folder;
}

Text FolderDisplayName(const fs::path& folder) {
  // The desktop's file managers show a folder by its name as it stands.
  fs::path normal = folder.lexically_normal();
  if (normal.filename().empty()) normal = normal.parent_path();
  return Utf8ToCp936(normal.filename().string());
}

bool CanWriteFolder(const fs::path& folder) {
  if (folder.empty()) return false;
  // An unnamed file leaves nothing behind, whenever the program may end.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Filesystems without unnamed files (FAT on a USB stick, FUSE) get a named one instead.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path probe = folder / (".xhs-saver-probe." + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1)));
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

fs::path UserTempFolder() {
  const char* value = std::getenv("TMPDIR");
  if (value && value[0] != '\0') return fs::path(value);
  return fs::path("/tmp");
}

bool IsSameOrInsideFolder(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return false;
  const fs::path inner = RealPath(path);
  const fs::path outer = RealPath(folder);
  auto at = inner.begin();
  for (const fs::path& part : outer) {
    // A trailing separator leaves an empty last part.
    if (part.empty()) continue;
    if (at == inner.end() || *at != part) return false;
    ++at;
  }
  return true;
}

std::vector<fs::path> SystemPlaces() {
  // /app is a Flatpak's own tree, /snap a snap's.
  return {"/usr", "/opt", "/bin", "/sbin", "/lib", "/snap", "/app"};
}

bool IsInSystemPlace(const fs::path& folder) {
  for (const fs::path& place : SystemPlaces()) {
    if (IsSameOrInsideFolder(folder, place)) return true;
  }
  return false;
}

}  // namespace xhs
