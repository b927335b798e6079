/*
 * Describes tinyproxy's configuration and command line, and leaves choosing the port and starting
 * the process to StartPeerOnFreePort. The resulting pid and port are kept for the accessors and
 * for Stop in the destructor.
 */
#include "support/tiny_proxy.hpp"

#include <fstream>
#include <vector>

#include "support/process.hpp"

namespace xhs::test {

TinyProxy::TinyProxy(const std::filesystem::path& folder, std::string_view basicAuth,
                     std::string_view extraConfig) {
  const std::filesystem::path config = folder / "tinyproxy.conf";
  ChildStreams quiet;
  quiet.out = quiet.err = ChildStreams::kNull;
  const PeerProcess peer = StartPeerOnFreePort(
      [&](int port) -> std::vector<std::string> {
        // The configuration depends on the port, so it is written here, replacing the previous
        // contents. The stream closes when the lambda returns.
        std::ofstream file(config);
        file << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
             << "LogLevel Critical\nMaxClients 20\n";
        if (!basicAuth.empty()) file << "BasicAuth " << basicAuth << "\n";
        file << extraConfig;
        return {"tinyproxy", "-d", "-c", config.string()};
      },
      quiet);
  pid_ = peer.pid;
  port_ = peer.port;
}

TinyProxy::~TinyProxy() {
  Stop(pid_);
}

}  // namespace xhs::test
