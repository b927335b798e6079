/*
 * Runs nginx for a test from a temporary folder that holds its configuration, logs and temporary
 * files. The constructor leaves the choice of port and the start to StartPeerOnFreePort, giving it
 * a function that writes the configuration for a port and returns the matching command line. The
 * pid and port that come back are what Running, Port and Url use. The destructor stops the process
 * before it removes the folder nginx works in.
 */
#include "support/nginx_server.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "support/process.hpp"

namespace xhs::test {

namespace fs = std::filesystem;

namespace {

// Prefers the usual install paths, since sbin is often not in an ordinary user's PATH; the bare
// name is the fallback.
std::string NginxBinary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "nginx";
}

}  // namespace

struct NginxServer::Process {
  pid_t pid = -1;
  int port = 0;
  fs::path prefix;
};

NginxServer::NginxServer(const fs::path& root, std::string_view extraConfig)
    : process_(std::make_unique<Process>()) {
  char pattern[] = "/tmp/xhs-nginx-XXXXXX";
  // Without a folder nothing is started: pid stays -1, so Running answers false.
  if (!mkdtemp(pattern)) return;
  process_->prefix = pattern;
  const fs::path& prefix = process_->prefix;

  const PeerProcess peer = StartPeerOnFreePort([&](int port) -> std::vector<std::string> {
    {
      // The configuration names the port, so it is written anew on each call, replacing the old
      // text. The scope closes the file before the command line is returned.
      std::ofstream conf(prefix / "nginx.conf");
      // As root nginx hands its temp folders to "nobody", which a user namespace may not
      // map; keep them with the user that runs the test.
      if (geteuid() == 0) conf << "user root;\n";
      // nginx stays in the foreground as a single process, so the pid of the started process is
      // the server's own.
      conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "error_log " << (prefix / "error.log").string() << ";\n"
           << "pid " << (prefix / "nginx.pid").string() << ";\n"
           << "events { worker_connections 512; }\n"
           << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
           << "  sendfile on;\n  keepalive_timeout 30;\n";
      // These folders would otherwise lie in nginx's built-in locations, which an ordinary user
      // often cannot write to.
      for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << kind << "_temp_path " << (prefix / kind).string() << ";\n";
      }
      conf << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string()
           << ";\n"
           << extraConfig << "\n  }\n}\n";
    }
    return {NginxBinary(),
            "-p",
            prefix.string() + "/",
            "-c",
            (prefix / "nginx.conf").string(),
            "-e",
            (prefix / "error.log").string()};
  });
  process_->pid = peer.pid;
  process_->port = peer.port;
}

NginxServer::~NginxServer() {
  Stop(process_->pid);
  if (!process_->prefix.empty()) {
    // Removal errors land here and are dropped, because a destructor must not throw.
    std::error_code error;
    fs::remove_all(process_->prefix, error);
  }
}

bool NginxServer::Running() const {
  // The pid test comes first because waitpid(-1) would wait for any child of the test process, not
  // just nginx.
  return process_->pid > 0 && waitpid(process_->pid, nullptr, WNOHANG) == 0;
}

int NginxServer::Port() const {
  return process_->port;
}

std::string NginxServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(process_->port) + std::string(path);
}

}  // namespace xhs::test
