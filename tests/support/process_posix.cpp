#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "support/loopback.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace xhs::test {

namespace {

void Route(posix_spawn_file_actions_t& actions, int from, int to) {
  if (from == ChildStreams::kNull) {
    posix_spawn_file_actions_addopen(&actions, to, "/dev/null", to == 0 ? O_RDONLY : O_WRONLY, 0);
  } else if (from >= 0) {
    posix_spawn_file_actions_adddup2(&actions, from, to);
  }
}

// The groups started and not yet reaped. Each child leads a group of its own, out of the
// terminal's, so an interrupt or a runner's SIGTERM that ends us is passed on to them.
constexpr std::size_t kMaxGroups = 256;
std::atomic<pid_t> groups[kMaxGroups];
std::atomic<pid_t> groupsOwner{0};  // a forked copy of this process leaves them alone

extern "C" void EndGroupsAndDie(int number) {
  if (getpid() == groupsOwner.load()) {
    for (std::atomic<pid_t>& group : groups) {
      if (const pid_t id = group.load(); id > 0) kill(-id, SIGTERM);
    }
  }
  signal(number, SIG_DFL);
  raise(number);
}

void Remember(pid_t pid) {
  static const bool installed = [] {
    groupsOwner = getpid();
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      // A handler of someone else's stays.
      if (sigaction(number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction ours {};
      ours.sa_handler = EndGroupsAndDie;
      sigemptyset(&ours.sa_mask);
      sigaction(number, &ours, nullptr);
    }
    return true;
  }();
  (void)installed;
  for (std::atomic<pid_t>& group : groups) {
    pid_t empty = 0;
    if (group.compare_exchange_strong(empty, pid)) return;
  }
}

void Forget(pid_t pid) {
  for (std::atomic<pid_t>& group : groups) {
    pid_t known = pid;
    if (group.compare_exchange_strong(known, 0)) return;
  }
}

// Signals the child's group, or the child alone when it has left the group it was
// started in.
void SignalGroup(pid_t pid, int signal) {
  if (kill(-pid, signal) != 0) kill(pid, signal);
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            ChildStreams streams) {
  if (args.empty()) return -1;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  for (const std::string& entry : extraEnv) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    environment.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Route(actions, streams.in, 0);
  Route(actions, streams.out, 1);
  Route(actions, streams.err, 2);
  // A group of its own, led by the child, so that Stop reaches what the child starts too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pid > 0) Remember(pid);
  return pid;
}

int WaitForExit(pid_t pid, int seconds) {
  if (pid <= 0) return -1;
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return -1;
  Forget(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  SignalGroup(pid, SIGTERM);
  // Waited for without reaping: while the child is a zombie its pid still names its group.
  bool ours = true;
  WaitUntil(
      [&] {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
          ours = false;  // reaped elsewhere
          return true;
        }
        return info.si_pid == pid;
      },
      5);
  // What is left of the group ignored the request or outlived the child: a grandchild
  // would hold on to the streams it shares with us, a test runner's pipe among them.
  if (ours) {
    SignalGroup(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  } else {
    kill(-pid, SIGKILL);
  }
  Forget(pid);
}

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                Capture capture) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  ChildStreams streams;
  streams.out = pipeFds[1];
  if (capture == Capture::kStdoutAndStderr) streams.err = pipeFds[1];
  const pid_t pid = Spawn(args, extraEnv, streams);
  close(pipeFds[1]);
  ToolRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.code = WEXITSTATUS(status);
  }
  Forget(pid);
  return run;
}

PeerProcess StartPeerOnFreePort(const std::function<std::vector<std::string>(int port)>& argsFor,
                                ChildStreams streams) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreeLoopbackPort();
    const pid_t pid = Spawn(argsFor(port), {}, streams);
    if (pid < 0) return {};
    bool exited = false;
    const bool up = WaitUntil(
        [&] {
          exited = waitpid(pid, nullptr, WNOHANG) == pid;
          return exited || AcceptsConnections(port);
        },
        10);
    if (up && !exited) return {pid, port};
    SignalGroup(pid, SIGKILL);
    if (!exited) waitpid(pid, nullptr, 0);
    Forget(pid);
  }
  return {};
}

namespace {

XServer StartXvfbOnce(const std::string& screen) {
  int ready[2];
  // Xvfb alone inherits this pipe: it writes the display number into it once it is ready.
  if (pipe(ready) != 0) return {};
  const pid_t pid = Spawn(
      {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten", "tcp"});
  close(ready[1]);
  std::string number;
  char c;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (pid < 0 || number.empty()) return {pid, ""};
  return {pid, ":" + number};
}

}  // namespace

XServer StartXvfb(const std::string& screen) {
  // In loaded runs a client could, now and then, not connect to the display Xvfb had just
  // announced; a server counts as up once a client has reached it, else a fresh one starts.
  for (int attempt = 0; attempt < 3; ++attempt) {
    XServer server = StartXvfbOnce(screen);
    if (server.display.empty()) return server;
    const std::vector<std::string> env = {"DISPLAY=" + server.display};
    if (WaitUntil([&] { return RunTool({"xprop", "-root", "-len", "0"}, env).Ok(); }, 10)) {
      return server;
    }
    Stop(server.pid);
  }
  return {};
}

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

bool MakeCertificate(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  std::string alternatives = "IP:127.0.0.1";
  for (const std::string& name : names) alternatives += ",DNS:" + name;
  return Run(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=" +
      (names.empty() ? std::string("127.0.0.1") : names[0]) +
      " -addext subjectAltName=" + alternatives + " -keyout '" + (folder / "key.pem").string() +
      "' -out '" + (folder / "cert.pem").string() + "' >/dev/null 2>&1");
}

}  // namespace xhs::test
