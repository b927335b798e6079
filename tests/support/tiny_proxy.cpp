/*
 * Runs a real tinyproxy as a child process and makes certificates with the openssl command. The
 * constructor writes a configuration, spawns the proxy and polls its port until it answers; pid_
 * and port_ are set only then, so Running() also tells whether the start succeeded. The destructor
 * stops and reaps the child.
 */
#include "support/tiny_proxy.hpp"

#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace xhs::test {

TinyProxy::TinyProxy(const std::filesystem::path& folder, std::string_view basicAuth,
                     std::string_view extraConfig) {
  // Another process can take the free port before tinyproxy binds it, so a failed start is tried
  // again with a newly chosen port.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    int port = FreeLoopbackPort();
    std::filesystem::path config = folder / "tinyproxy.conf";
    {
      // The inner scope closes the file, so the configuration is complete before the child reads
      // it.
      std::ofstream file(config);
      file << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
           << "LogLevel Critical\nMaxClients 20\n";
      if (!basicAuth.empty()) file << "BasicAuth " << basicAuth << "\n";
      file << extraConfig;
    }
    std::string binary = "tinyproxy";
    std::string configArg = config.string();
    // With -d tinyproxy stays in the foreground, so the spawned pid remains the proxy's own.
    char* argv[] = {binary.data(), const_cast<char*>("-d"), const_cast<char*>("-c"),
                    configArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, binary.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (AcceptsConnections(port)) {
        up = true;
        break;
      }
      // The child has already exited and is reaped here; setting pid to -1 keeps the code below
      // from signalling a pid that may be reused.
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (up) {
      pid_ = pid;
      port_ = port;
    } else if (pid > 0) {
      // Still alive after ten seconds without answering: kill it and reap it so that no zombie is
      // left.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

bool MakeSelfSignedCertificate(const std::filesystem::path& folder) {
  // -nodes leaves the key without a passphrase, so a server can load it unattended. Clients match
  // the host against the subjectAltName entries.
  return Run(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
      " -keyout " +
      (folder / "key.pem").string() + " -out " + (folder / "cert.pem").string() +
      " >/dev/null 2>&1");
}

}  // namespace xhs::test
