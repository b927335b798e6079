#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace xhs::test {

struct ChildOutcome {
  bool skipped = false;
  std::string message;  // why it was skipped, or what the check found wrong ("" passed)
};

// Runs check in a child process in which folder is a read-only bind mount of itself, in a
// mount namespace of its own (and a user namespace when not root), so that even root is
// refused writes there. check answers "" when all is well, else what went wrong. Skipped
// when the kernel grants no such namespace.
ChildOutcome RunWithReadOnlyFolder(const std::filesystem::path& folder,
                                   const std::function<std::string()>& check);

// Runs check in a child process, as root, whose mount namespace of its own shows folder at
// place: a fresh tmpfs covers place's parent there (its real entries hidden), and place is
// made in it and bound to folder. A user namespace maps the test's user to root when the
// tests do not run as root. Skipped when the kernel grants no such namespace or place's
// parent is not a folder.
ChildOutcome RunWithFolderShownAt(const std::filesystem::path& folder,
                                  const std::filesystem::path& place,
                                  const std::function<std::string()>& check);

// Runs check in a child process with an ordinary user's ids: those of uid (nobody's by
// default) when the tests run as root, for whom mode bits do not count; the test's own
// otherwise, and then only when uid is left as it is.
ChildOutcome RunAsOrdinaryUser(const std::function<std::string()>& check, uid_t uid = 65534);

// Runs check in a child process with a mount namespace of its own, in which a fresh
// tmpfs mounted with options ("size=1m") covers folder. makeReadOnly remounts that tmpfs
// read-only. Skipped unless the tests run as root and the kernel grants a private mount
// namespace.
using PrivateMountCheck = std::function<std::string(const std::function<bool()>& makeReadOnly)>;
ChildOutcome RunOnPrivateTmpfs(const std::filesystem::path& folder, std::string_view options,
                               const PrivateMountCheck& check);

// Runs test, a disabled test of this test binary ("Suite.DISABLED_Child"), again as a fresh
// process: flag set to 1 in its environment, asanOptions appended to ASAN_OPTIONS. Answers
// "" when it passed, else what went wrong (its own output goes to the test's).
std::string RunChildTest(std::string_view test, std::string_view flag,
                         std::string_view asanOptions);

}  // namespace xhs::test
