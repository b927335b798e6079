#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace xhs::test {

// tinyproxy on a free loopback port, started with a generated configuration and
// stopped by the destructor. basicAuth "user password" makes it ask for credentials;
// extraConfig lines are added to the configuration.
class TinyProxy {
 public:
  explicit TinyProxy(const std::filesystem::path& folder, std::string_view basicAuth = {},
                     std::string_view extraConfig = {});
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;
  bool Running() const { return pid_ > 0; }
  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace xhs::test
