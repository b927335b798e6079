/*
 * Writes an nginx configuration into a fresh temporary folder, starts nginx on it and waits until
 * its port accepts connections. The constructor makes up to five attempts, each with a newly
 * probed port, and records pid and port only for one that came up. It reports failure by leaving
 * pid at -1, so callers ask Running before they use Port or Url. The destructor stops the process
 * first and then removes the folder.
 */
#include "support/nginx_server.hpp"

#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace xhs::test {

namespace fs = std::filesystem;

namespace {

// The bare name is the fallback when neither path is executable; posix_spawnp then looks it up in
// PATH.
std::string NginxBinary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "nginx";
}

}  // namespace

struct NginxServer::Process {
  // Stays -1 until nginx has accepted a connection, which is also what keeps the attempt loop
  // going.
  pid_t pid = -1;
  int port = 0;
  // Empty when no folder could be made; the destructor then has nothing to remove.
  fs::path prefix;
};

NginxServer::NginxServer(const fs::path& root, std::string_view extraConfig)
    : process_(std::make_unique<Process>()) {
  char pattern[] = "/tmp/xhs-nginx-XXXXXX";
  if (!mkdtemp(pattern)) return;
  process_->prefix = pattern;
  const fs::path& prefix = process_->prefix;

  // A port taken between our probe and nginx's bind makes nginx exit; try again then.
  for (int attempt = 0; attempt < 5 && process_->pid < 0; ++attempt) {
    int port = FreeLoopbackPort();
    {
      // Opening the file truncates what an earlier attempt wrote, and the scope closes it before
      // nginx reads it.
      std::ofstream conf(prefix / "nginx.conf");
      // As root nginx hands its temp folders to "nobody", which a user namespace may not
      // map; keep them with the user that runs the test.
      if (geteuid() == 0) conf << "user root;\n";
      // With no daemon and no master, nginx stays the very process that was spawned, so its pid
      // can be waited for and killed.
      conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "error_log " << (prefix / "error.log").string() << ";\n"
           << "pid " << (prefix / "nginx.pid").string() << ";\n"
           << "events { worker_connections 512; }\n"
           << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
           << "  sendfile on;\n  keepalive_timeout 30;\n";
      // Keeps the temporary folders under prefix, so nginx need not write to its built-in
      // locations and they go away with the rest.
      for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << kind << "_temp_path " << (prefix / kind).string() << ";\n";
      }
      conf << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
           << ";\n"
           << extraConfig << "\n  }\n}\n";
    }
    std::string binary = NginxBinary();
    std::string prefixArg = prefix.string() + "/";
    std::string confArg = (prefix / "nginx.conf").string();
    std::string errorArg = (prefix / "error.log").string();
    // -e names the error log on the command line, so it applies even before the configuration is
    // read.
    char* argv[] = {
        binary.data(),  const_cast<char*>("-p"), prefixArg.data(), const_cast<char*>("-c"),
        confArg.data(), const_cast<char*>("-e"), errorArg.data(),  nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, binary.c_str(), nullptr, nullptr, argv, environ) != 0) return;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (AcceptsConnections(port)) {
        up = true;
        break;
      }
      int status = 0;
      // nginx has exited, for example because the port was taken. This call has reaped it, so pid
      // becomes -1 to skip the kill below, and the next attempt probes another port.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (up) {
      process_->pid = pid;
      process_->port = port;
    } else if (pid > 0) {
      // Still running but not accepting after ten seconds: it is killed and reaped before the next
      // attempt rewrites its configuration.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

NginxServer::~NginxServer() {
  if (process_->pid > 0) {
    kill(process_->pid, SIGTERM);
    waitpid(process_->pid, nullptr, 0);
  }
  if (!process_->prefix.empty()) {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(process_->prefix, error);
  }
}

bool NginxServer::Running() const {
  // With WNOHANG, waitpid answers 0 while the child still runs, and its pid once it has ended.
  return process_->pid > 0 && waitpid(process_->pid, nullptr, WNOHANG) == 0;
}

int NginxServer::Port() const {
  return process_->port;
}

std::string NginxServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(process_->port) + std::string(path);
}

}  // namespace xhs::test
