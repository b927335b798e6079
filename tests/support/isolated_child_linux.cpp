#include "support/isolated_child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace xhs::test {

namespace {

constexpr uid_t kNobody = 65534;

// Carries on after short writes and interrupted calls. Any other failure ends it silently, and the
// parent then sees a shortened or empty answer.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The text has to go in with a single write, since the kernel takes an id map in one piece, so a
// short write counts as failure instead of being continued.
bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Answers "" when the child is set up, else "S" and why it cannot be.
using Setup = std::function<std::string()>;

// The child reports "S<why>" (skipped) or "F<what failed>" through a pipe.
ChildOutcome RunInChild(const Setup& setup, const std::function<std::string()>& check) {
  int channel[2];
  if (::pipe(channel) != 0) return {false, "pipe failed"};
  const pid_t child = ::fork();
  if (child < 0) return {false, "fork failed"};
  if (child == 0) {
    ::close(channel[0]);
    std::string answer = setup();
    // The check runs only when setup succeeded. 'F' is put in front even of an empty result, so a
    // passed check sends "F" and a refused setup sends "S" with its reason.
    if (answer.empty()) {
      answer.assign(1, 'F');
      answer += check();
    }
    WriteAll(channel[1], answer);
    ::close(channel[1]);
    // No destructors, no leak check: the parent owns everything this process inherited.
    ::_exit(0);
  }
  ::close(channel[1]);
  // Read to the end before waiting: a child with more to say than the pipe holds would block in
  // write while the parent blocked in waitpid. The end is seen only because the parent has closed
  // its own copy of the writing end.
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An empty answer is an error even with exit status 0, because a finished child sends at least
  // one letter. This catches a check that ends the process itself.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
    return {false, "the check's process ended abnormally (status " + std::to_string(status) + ")"};
  // "F" becomes {false, ""}, a pass; "Fno error" becomes {false, "no error"}; "Sx refused" becomes
  // {true, "x refused"}.
  return {answer[0] == 'S', answer.substr(1)};
}

// Reads errno, so it must be called straight after the failed call, before another one can change
// it.
std::string Refused(const char* what) {
  return std::string("S") + what + " refused: " + std::strerror(errno);
}

// Enters a mount namespace of its own, as root there (through a user namespace when not
// root), its mounts private; "" or "S" and why it cannot.
std::string EnterPrivateMounts() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return Refused("unshare(CLONE_NEWNS)");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return Refused("a user namespace");
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return Refused("the user namespace's id maps");
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Refused("making the mounts private");
  return "";
}

}  // namespace

ChildOutcome RunWithFolderShownAt(const std::filesystem::path& folder,
                                  const std::filesystem::path& place,
                                  const std::function<std::string()>& check) {
  std::error_code error;
  if (!std::filesystem::is_directory(place.parent_path(), error))
    return {true, place.parent_path().string() + " is not a folder here"};
  auto setup = [&]() -> std::string {
    if (std::string refused = EnterPrivateMounts(); !refused.empty()) return refused;
    if (::mount("tmpfs", place.parent_path().c_str(), "tmpfs", 0, "size=1m,mode=755") != 0)
      return Refused("the tmpfs mount");
    if (::mkdir(place.c_str(), 0755) != 0) return Refused("making the place");
    if (::mount(folder.c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return Refused("the bind mount");
    return "";
  };
  return RunInChild(setup, check);
}

ChildOutcome RunWithReadOnlyFolder(const std::filesystem::path& folder,
                                   const std::function<std::string()>& check) {
  auto setup = [&]() -> std::string {
    if (std::string refused = EnterPrivateMounts(); !refused.empty()) return refused;
    // A remount must keep the flags the mount already has; a user namespace may not drop them.
    struct statvfs current {};
    if (::statvfs(folder.c_str(), &current) != 0) return Refused("statvfs");
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    if (current.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (current.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (current.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (current.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (current.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (current.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return Refused("the bind mount");
    if (::mount(nullptr, folder.c_str(), nullptr, flags, nullptr) != 0)
      return Refused("the read-only remount");
    return "";
  };
  return RunInChild(setup, check);
}

ChildOutcome RunAsOrdinaryUser(const std::function<std::string()>& check, uid_t uid) {
  auto setup = [uid]() -> std::string {
    if (::geteuid() != 0) {
      // Without root the process already has ordinary ids, which serves the default uid. Another
      // uid cannot be taken, so the check is skipped.
      return uid == kNobody ? "" : "Sneeds root to take another user's ids";
    }
    // setuid comes last: once root is given up, the groups could no longer be changed. The number
    // in uid serves as the group id too.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
      return Refused("taking an ordinary user's ids");
    return "";
  };
  return RunInChild(setup, check);
}

ChildOutcome RunOnPrivateTmpfs(const std::filesystem::path& folder, std::string_view options,
                               const PrivateMountCheck& check) {
  if (::geteuid() != 0) return {true, "needs root for a private tmpfs mount"};
  // mount needs a null-terminated string, which a string_view does not promise.
  const std::string mountOptions(options);
  auto setup = [&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return Refused("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, mountOptions.c_str()) != 0) {
      return Refused("the tmpfs mount");
    }
    return "";
  };
  // Called by the check, so it runs in the child and acts in its mount namespace. Without MS_BIND
  // the remount changes the tmpfs itself, and the options are passed again so that a limit such as
  // size=1m stays in force.
  auto makeReadOnly = [&] {
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                   mountOptions.c_str()) == 0;
  };
  return RunInChild(setup, [&] { return check(makeReadOnly); });
}

std::string RunChildTest(std::string_view test, std::string_view flag,
                         std::string_view asanOptions) {
  const char* const inherited = std::getenv("ASAN_OPTIONS");
  // The two parts are joined without a separator, so asanOptions has to bring its own leading ':'
  // when something is inherited.
  const std::string asan =
      "ASAN_OPTIONS=" + std::string(inherited ? inherited : "") + std::string(asanOptions);
  const std::string flagged = std::string(flag) + "=1";
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) {
    // The inherited entry is left out, so the environment holds one ASAN_OPTIONS, the combined
    // one. 13 is the length of "ASAN_OPTIONS=".
    if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) environment.push_back(*entry);
  }
  // The vector holds bare pointers into asan and flagged, so both strings must outlive
  // posix_spawn.
  environment.push_back(const_cast<char*>(asan.c_str()));
  environment.push_back(const_cast<char*>(flagged.c_str()));
  environment.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + std::string(test);
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = -1;
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (const int error =
          posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environment.data())) {
    return std::string("no child: ") + std::strerror(error);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "the child was lost";
  if (!WIFEXITED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "a case failed in the child; its output is above";
  return "";
}

}  // namespace xhs::test
