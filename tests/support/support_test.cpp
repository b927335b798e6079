// The test peers themselves, checked with the curl command-line tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "support/hex.hpp"
#include "support/loopback.hpp"
#include "support/nginx_server.hpp"
#include "support/process.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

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

TEST(ScriptedServer, RunsAScriptAndCountsTheOnesThatRanToTheirEnd) {
  ScriptedServer server(Script()
                            .Rule(" /a ", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nfrom a")
                            .Rule("", "HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n")
                            .Serve());
  EXPECT_EQ(CommandOutput("curl -s --noproxy '*' -m 5 " + server.Url("/a")), "from a");
  EXPECT_EQ(CommandOutput("curl -s --noproxy '*' -m 5 -w %{http_code} " + server.Url("/b")), "404");
  EXPECT_EQ(server.ConnectionCount(), 2);
  // Each serves until curl has closed.
  EXPECT_TRUE(WaitUntil([&] { return server.FinishedScripts() == 2; }));
}

TEST(Script, TravelsAsWordsAndBack) {
  const Script script = Script()
                            .Read()
                            .Send("a b\r\n")
                            .SendSlowly("xy", 1, std::chrono::milliseconds(5))
                            .Stall(std::chrono::milliseconds(7))
                            .Rule(" /a ", "r:1")
                            .Serve()
                            .Reset();
  std::optional<Script> back = Script::Parse(script.Words());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Steps().size(), script.Steps().size());
  EXPECT_EQ(back->Steps()[1].bytes, "a b\r\n");
  EXPECT_EQ(back->Steps()[2].chunkSize, 1u);
  EXPECT_EQ(back->Steps()[3].pause, std::chrono::milliseconds(7));
  EXPECT_EQ(back->Steps()[4].needle, " /a ");
  EXPECT_EQ(back->Steps()[4].bytes, "r:1");
  EXPECT_EQ(back->Words(), script.Words());
  for (const char* word : {"send", "stall:x", "slow:61:1", "jump"}) {
    EXPECT_FALSE(Script::Parse({word})) << word;
  }
}

TEST(ScriptedServer, StopsStallingConnectionsWhenDestroyed) {
  auto server = std::make_unique<ScriptedServer>(
      [](ScriptedConnection& connection) { connection.Stall(std::chrono::minutes(5)); });
  // curl gives up after a second; the script still stalls when the server goes.
  EXPECT_EQ(CommandOutput("curl -s --noproxy '*' -m 1 " + server->Url()), "");
  EXPECT_EQ(server->ConnectionCount(), 1);
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  // Not a speed limit: anything short of the stall's five minutes proves it was ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

TEST(NginxServer, ServesItsFolder) {
  TempDir root;
  std::ofstream(root.Path() / "a.txt") << "from nginx";
  NginxServer nginx(root.Path(), "location = /moved { return 302 /a.txt; }");
  ASSERT_TRUE(nginx.Running());
  EXPECT_EQ(CommandOutput("curl -s -L --noproxy '*' " + nginx.Url("/moved")), "from nginx");
}

TEST(Process, RunToolReportsTheExitCodeAndTheChosenStreams) {
  const ToolRun quiet = RunTool({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(quiet.code, 3);
  EXPECT_EQ(quiet.out, "out\n");
  const ToolRun both =
      RunTool({"sh", "-c", "echo out; echo err >&2"}, {}, Capture::kStdoutAndStderr);
  EXPECT_TRUE(both.Ok());
  EXPECT_EQ(both.out, "out\nerr\n");
  EXPECT_EQ(RunTool({"no-such-program-anywhere"}).code, -1);
}

TEST(Process, ExtraEnvironmentEntriesReplaceThoseOfTheSameName) {
  setenv("XHS_SUPPORT_PROBE", "inherited", 1);
  EXPECT_EQ(RunTool({"sh", "-c", "echo $XHS_SUPPORT_PROBE"}).out, "inherited\n");
  EXPECT_EQ(RunTool({"sh", "-c", "echo $XHS_SUPPORT_PROBE"}, {"XHS_SUPPORT_PROBE=given"}).out,
            "given\n");
  unsetenv("XHS_SUPPORT_PROBE");
}

// Reads what comes through fd for up to the given time: until text has come when one is
// given, else until every writer has closed it. True when that happened in time.
bool ReadUntil(int fd, int seconds, std::string_view text = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string seen;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watch{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return n == 0 && text.empty();
    seen.append(buffer, static_cast<std::size_t>(n));
    if (!text.empty() && seen.find(text) != std::string::npos) return true;
  }
}

TEST(Process, WaitForExitTellsEndingsAndStopEndsWhatIgnoresTheRequest) {
  EXPECT_EQ(WaitForExit(Spawn({"sh", "-c", "exit 7"}), 10), 7);
  EXPECT_EQ(WaitForExit(Spawn({"sh", "-c", "kill -9 $$"}), 10), 128 + 9);
  const pid_t running = Spawn({"sleep", "30"});
  EXPECT_EQ(WaitForExit(running, 0), -1);
  Stop(running);
  EXPECT_EQ(WaitForExit(running, 0), -1);  // reaped by Stop: no child of that pid is left
  // What ignores SIGTERM is killed after the grace period, grandchildren too: a child that
  // ignores it with its own, and one that ends but leaves such a grandchild behind. Each
  // holds a pipe as a test runner's would be held, which ends once no writer is left.
  for (const char* command : {"trap '' TERM; sleep 30", "(trap '' TERM; sleep 30) & wait"}) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ChildStreams streams;
    streams.out = fds[1];
    const pid_t stubborn = Spawn({"sh", "-c", std::string(command) + "; echo"}, {}, streams);
    close(fds[1]);
    ASSERT_GT(stubborn, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the trap be set
    Stop(stubborn);
    EXPECT_NE(kill(stubborn, 0), 0) << command;
    EXPECT_TRUE(ReadUntil(fds[0], 10)) << command << ": a grandchild holds the pipe";
    close(fds[0]);
  }
}

// Run by the test below in a process of its own: a child that would outlive it, then a
// wait for the interrupt.
TEST(Process, DISABLED_StartsAChildAndWaits) {
  ASSERT_GT(Spawn({"sleep", "30"}), 0);
  std::printf("child started\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

TEST(Process, AnInterruptedRunEndsTheChildrenItStarted) {
  // The children lead groups of their own, so a terminal's interrupt reaches only the
  // test process: it passes the request on.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ChildStreams streams;
  streams.out = fds[1];
  const pid_t run = Spawn(
      {std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=Process.DISABLED_StartsAChildAndWaits", "--gtest_also_run_disabled_tests"},
      {}, streams);
  close(fds[1]);
  ASSERT_GT(run, 0);
  ASSERT_TRUE(ReadUntil(fds[0], 20, "child started\n"));
  kill(run, SIGINT);
  EXPECT_EQ(WaitForExit(run, 10), 128 + SIGINT);
  EXPECT_TRUE(ReadUntil(fds[0], 10)) << "the child outlived the interrupted run";
  close(fds[0]);
}

TEST(Process, APeerOnAFreePortIsUpOnlyOnceItAcceptsConnections) {
  std::vector<int> offered;
  const PeerProcess listener = StartPeerOnFreePort([&](int port) -> std::vector<std::string> {
    offered.push_back(port);
    // Listens only after a while: the wait must be for the port, not for the start.
    return {"node", "-e",
            "setTimeout(() => require('net').createServer().listen(" + std::to_string(port) +
                ", '127.0.0.1'), 300)"};
  });
  ASSERT_GT(listener.pid, 0);
  EXPECT_EQ(offered, std::vector<int>{listener.port});
  EXPECT_TRUE(AcceptsConnections(listener.port));
  Stop(listener.pid);
  // A peer that exits without listening is tried on a few ports, then given up.
  offered.clear();
  const PeerProcess failing = StartPeerOnFreePort([&](int port) -> std::vector<std::string> {
    offered.push_back(port);
    return {"true"};
  });
  EXPECT_EQ(failing.pid, -1);
  EXPECT_EQ(failing.port, 0);
  EXPECT_EQ(offered.size(), 5u);
}

TEST(Hex, RoundTripsEveryByteAndReadsEitherCase) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Unhex(Hex(all)), all);
  EXPECT_EQ(Hex(std::string_view("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(Unhex("0aFf"), "\x0a\xff");
}

}  // namespace
}  // namespace xhs::test
