#include "platform/private_mount.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace xhs::test {

namespace {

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

}  // namespace

PrivateMountOutcome RunOnPrivateTmpfs(const std::filesystem::path& folder, std::string_view options,
                                      const PrivateMountCheck& check) {
  if (::geteuid() != 0) return {true, "needs root for a private tmpfs mount"};
  int channel[2];
  if (::pipe(channel) != 0) return {false, "pipe failed"};
  const pid_t child = ::fork();
  if (child < 0) return {false, "fork failed"};
  if (child == 0) {
    ::close(channel[0]);
    std::string answer;
    const std::string mountOptions(options);
    if (::unshare(CLONE_NEWNS) != 0) {
      answer = std::string("S") + "unshare(CLONE_NEWNS) refused: " + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount("tmpfs", folder.c_str(), "tmpfs", 0, mountOptions.c_str()) != 0) {
      answer = std::string("S") + "tmpfs mount refused: " + std::strerror(errno);
    } else {
      auto makeReadOnly = [&] {
        return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                       mountOptions.c_str()) == 0;
      };
      answer = "F" + check(makeReadOnly);
    }
    WriteAll(channel[1], answer);
    ::close(channel[1]);
    // No destructors, no leak check: the parent owns everything this process inherited.
    ::_exit(0);
  }
  ::close(channel[1]);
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
    return {false, "the check's process ended abnormally (status " + std::to_string(status) + ")"};
  return {answer[0] == 'S', answer.substr(1)};
}

}  // namespace xhs::test
