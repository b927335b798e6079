#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace xhs::test {

// A real nginx on a free loopback port, serving root, started by the test and stopped
// by the destructor. extraConfig is placed inside the server block (locations,
// auth_basic, return 302 ...).
class NginxServer {
 public:
  explicit NginxServer(const std::filesystem::path& root, std::string_view extraConfig = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Running() const;
  int Port() const;
  std::string Url(std::string_view path = "/") const;

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

}  // namespace xhs::test
