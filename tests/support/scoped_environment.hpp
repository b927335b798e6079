/*
 * Applies a set of environment changes on construction and undoes them on destruction, so they
 * last as long as the object does.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace xhs::test {

// Sets environment variables for one scope (nullopt: unset) and puts the old ones back.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // Copied into a string before Set runs, because setenv may invalidate the pointer getenv
      // returned; nullopt records that the variable was unset, so the destructor unsets it again.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace xhs::test
