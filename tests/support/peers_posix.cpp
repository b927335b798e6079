/*
 * Runs the peers directly in the calling process by forwarding to the local server classes, files,
 * shell and ports. Each peer owns a State that holds its server by value, so the server lives
 * exactly as long as the peer. No driver, ids or connection are involved, which is why
 * availability is a constant here.
 */
#include "support/peers.hpp"

#include <mutex>

#include "support/loopback.hpp"
#include "support/nginx_server.hpp"
#include "support/process.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "support/tiny_proxy.hpp"

// The peers in the test's own process, on its own loopback.

namespace xhs::test {

bool LinuxPeersAvailable() {
  return true;
}

// Empty because LinuxPeersAvailable never answers false in this build.
std::string LinuxPeersProblem() {
  return {};
}

bool UnderWine() {
  return false;
}

std::string PeerFolder() {
  // Kept to the end of the process, as the peer driver keeps its folders: the peers that
  // serve them may be static too.
  static std::mutex mutex;
  // The lock covers both the append and the reading of back(); without it a thread could be handed
  // the folder another one had just added.
  static std::vector<std::unique_ptr<TempDir>> folders;
  std::lock_guard lock(mutex);
  folders.push_back(std::make_unique<TempDir>());
  return folders.back()->Path().string();
}

void PeerWriteFile(const std::string& path, std::string_view bytes) {
  MakeFile(path, bytes);
}

std::string PeerReadFile(const std::string& path) {
  return ReadFile(path);
}

bool PeerShell(const std::string& command) {
  return Run(command);
}

int PeerFreePort() {
  return FreeLoopbackPort();
}

// The header only declares State. Its full definition has to stand before the constructor and
// destructor, since deleting through the unique_ptr needs the complete type.
struct ScriptedPeer::State {
  ScriptedServer server;
};

// The server is a temporary initialising the member, so it is built in place and never copied or
// moved.
ScriptedPeer::ScriptedPeer(const Script& script) : state_(new State{ScriptedServer(script)}) {}
ScriptedPeer::~ScriptedPeer() = default;

int ScriptedPeer::Port() const {
  return state_->server.Port();
}
std::string ScriptedPeer::Url(std::string_view path) const {
  return state_->server.Url(path);
}
std::vector<std::string> ScriptedPeer::Requests() const {
  return state_->server.Requests();
}
int ScriptedPeer::ConnectionCount() const {
  return state_->server.ConnectionCount();
}
int ScriptedPeer::FinishedScripts() const {
  return state_->server.FinishedScripts();
}

struct NginxPeer::State {
  NginxServer server;
};

// Construction yields a peer even if nginx did not start; callers learn that from Running.
NginxPeer::NginxPeer(const std::string& root, std::string_view extraConfig)
    : state_(new State{NginxServer(root, extraConfig)}) {}
NginxPeer::~NginxPeer() = default;

bool NginxPeer::Running() const {
  return state_->server.Running();
}
int NginxPeer::Port() const {
  return state_->server.Port();
}
std::string NginxPeer::Url(std::string_view path) const {
  return state_->server.Url(path);
}

// Holds the proxy by value, so deleting the State also ends the TinyProxy object.
struct TinyProxyPeer::State {
  TinyProxy proxy;
};

TinyProxyPeer::TinyProxyPeer(const std::string& folder, std::string_view basicAuth,
                             std::string_view extraConfig)
    : state_(new State{TinyProxy(folder, basicAuth, extraConfig)}) {}
TinyProxyPeer::~TinyProxyPeer() = default;

bool TinyProxyPeer::Running() const {
  return state_->proxy.Running();
}
std::string TinyProxyPeer::Address() const {
  return state_->proxy.Address();
}

}  // namespace xhs::test
