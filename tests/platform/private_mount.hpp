#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace xhs::test {

struct PrivateMountOutcome {
  bool skipped = false;
  std::string message;  // why it was skipped, or what the check found wrong ("" passed)
};

// Runs check in a child process with a mount namespace of its own, in which a fresh
// tmpfs mounted with options ("size=1m") covers folder. makeReadOnly remounts that tmpfs
// read-only. check answers "" when all is well, else what went wrong. Skipped unless the
// tests run as root and the kernel grants a private mount namespace.
using PrivateMountCheck = std::function<std::string(const std::function<bool()>& makeReadOnly)>;
PrivateMountOutcome RunOnPrivateTmpfs(const std::filesystem::path& folder, std::string_view options,
                                      const PrivateMountCheck& check);

}  // namespace xhs::test
