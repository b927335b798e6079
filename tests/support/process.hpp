#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace xhs::test {

// Where a child's standard streams go: a descriptor of ours, kInherit or kNull.
struct ChildStreams {
  static constexpr int kInherit = -1;
  static constexpr int kNull = -2;  // /dev/null
  int in = kInherit;
  int out = kInherit;
  int err = kInherit;
};

// Starts a program found on PATH with extra environment entries, each replacing one of
// the same name, as the leader of a process group of its own; an interrupt (SIGINT,
// SIGTERM, SIGHUP) that ends this process asks the groups still running to end too.
// Answers its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
            ChildStreams streams = {});
// The child's exit code (128 + the signal when one ended it) once it ends within the
// time, else -1.
int WaitForExit(pid_t pid, int seconds);
// Asks the child's group to end, gives the child 5 seconds, then kills what is left of
// the group, so that no grandchild outlives it.
void Stop(pid_t pid);

struct ToolRun {
  int code = -1;    // the exit code, -1 when it did not start or a signal ended it
  std::string out;  // what it wrote, as Capture says
  bool Ok() const { return code == 0; }
};
enum class Capture { kStdout, kStdoutAndStderr };
// Runs a program to its end.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                Capture capture = Capture::kStdout);

// A peer such as nginx or tinyproxy on a loopback port that was free: argsFor writes the
// peer's configuration for the port and answers its command line. Another process may
// take the port before the peer binds it, so a few ports are tried; the peer counts as
// up once it accepts connections. pid -1 and port 0 when none came up.
struct PeerProcess {
  pid_t pid = -1;
  int port = 0;
};
PeerProcess StartPeerOnFreePort(const std::function<std::vector<std::string>(int port)>& argsFor,
                                ChildStreams streams = {});

// Xvfb on a display of its own; display is ":<number>", or empty when it did not start.
struct XServer {
  pid_t pid = -1;
  std::string display;
};
XServer StartXvfb(const std::string& screen);

// Runs a shell command; true when it exits with 0.
bool Run(const std::string& command);

// A self-signed certificate for 127.0.0.1 and the given host names, made with openssl in
// folder: cert.pem (also the authority to trust) and key.pem. False when openssl fails.
bool MakeCertificate(const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace xhs::test
