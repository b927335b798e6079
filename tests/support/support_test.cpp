// The test peers themselves, checked with the curl command-line tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/nginx_server.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace xhs::test {
namespace {

std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST(ScriptedServer, RecordsTheRequestAndAnswersTheScriptedBytes) {
  ScriptedServer server([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\n\r\nhello");
  });
  EXPECT_EQ(CommandOutput("curl -s --noproxy '*' -d abc " + server.Url("/p?q=1")), "hello");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /p?q=1 HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(requests[0].substr(requests[0].size() - 7), "\r\n\r\nabc");
  EXPECT_EQ(server.ConnectionCount(), 1);
  EXPECT_EQ(server.MaxOpenConnections(), 1);
}

TEST(ScriptedServer, StopsStallingConnectionsWhenDestroyed) {
  auto server = std::make_unique<ScriptedServer>(
      [](ScriptedConnection& connection) { connection.Stall(std::chrono::minutes(5)); });
  CommandOutput("curl -s --noproxy '*' -m 1 " + server->Url());
  server.reset();  // must not wait the five minutes
  SUCCEED();
}

TEST(NginxServer, ServesItsFolder) {
  TempDir root;
  std::ofstream(root.Path() / "a.txt") << "from nginx";
  NginxServer nginx(root.Path(), "location = /moved { return 302 /a.txt; }");
  ASSERT_TRUE(nginx.Running());
  EXPECT_EQ(CommandOutput("curl -s -L --noproxy '*' " + nginx.Url("/moved")), "from nginx");
}

}  // namespace
}  // namespace xhs::test
