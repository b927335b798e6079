#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/peer_script.hpp"

namespace xhs::test {

// The peers of the transfer tests live on the Linux side, where nginx, tinyproxy and the
// scripted server run, on loopback ports. The Linux build starts them in the test's own
// process (peers_posix.cpp). Under Wine the first use starts the peer driver, a Linux
// program that connects back and serves this process until it ends (peers_win32.cpp);
// unavailable outside Wine.
bool LinuxPeersAvailable();
// Why they are not, for the skip message.
std::string LinuxPeersProblem();
// Whether this process runs under Wine, whose WinHttp differs from Windows' in places.
bool UnderWine();

// Linux-side helpers: a fresh folder (its Linux path), files in it, a shell command
// (true when it exits with 0), a loopback port free a moment ago.
std::string PeerFolder();
void PeerWriteFile(const std::string& path, std::string_view bytes);
std::string PeerReadFile(const std::string& path);
bool PeerShell(const std::string& command);
int PeerFreePort();

// The scripted server of tests/support running the script for every connection,
// recording the exact request bytes.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const Script& script);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const;
  std::string Url(std::string_view path = "/") const;  // http://127.0.0.1:port + path
  std::vector<std::string> Requests() const;           // in arrival order
  int ConnectionCount() const;
  int FinishedScripts() const;  // connections whose script came to its last step

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// nginx serving a Linux folder, extraConfig inside its server block.
class NginxPeer {
 public:
  NginxPeer(const std::string& root, std::string_view extraConfig);
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  bool Running() const;
  int Port() const;
  std::string Url(std::string_view path = "/") const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// tinyproxy; basicAuth "user password" makes it ask for credentials, extraConfig lines
// go into its configuration.
class TinyProxyPeer {
 public:
  explicit TinyProxyPeer(const std::string& folder, std::string_view basicAuth = {},
                         std::string_view extraConfig = {});
  ~TinyProxyPeer();
  TinyProxyPeer(const TinyProxyPeer&) = delete;
  TinyProxyPeer& operator=(const TinyProxyPeer&) = delete;

  bool Running() const;
  std::string Address() const;  // 127.0.0.1:port

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace xhs::test
