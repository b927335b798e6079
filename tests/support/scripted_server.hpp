#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/peer_script.hpp"

namespace xhs::test {

struct ScriptedServerState;

// One accepted connection of a ScriptedServer, driven by the test's script.
class ScriptedConnection {
 public:
  virtual ~ScriptedConnection() = default;
  // Reads one request: the header block through the empty line, plus a Content-Length
  // body when announced. Recorded in the server's Requests(). Empty when the peer closed.
  virtual std::string ReadRequest() = 0;
  virtual void Send(std::string_view bytes) = 0;
  // Sends in pieces of chunkSize bytes with a pause after each.
  virtual void SendSlowly(std::string_view bytes, std::size_t chunkSize,
                          std::chrono::milliseconds pause) = 0;
  // Keeps the connection open without sending, for the given time or until the
  // server stops, whichever comes first.
  virtual void Stall(std::chrono::milliseconds duration) = 0;
  // Cuts the connection at once (an RST where the platform allows it).
  virtual void Reset() = 0;
};

// A loopback TCP server on a free port that runs the script for every connection on a
// thread of its own and records the exact request bytes. A handler of the test's own
// drives a connection where the answer depends on more than a rule can tell.
class ScriptedServer {
 public:
  using Handler = std::function<void(ScriptedConnection&)>;
  explicit ScriptedServer(const Script& script);
  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();  // stops accepting, ends stalls, joins every connection thread
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const;
  std::string Url(std::string_view path = "/") const;  // http://127.0.0.1:port + path
  std::vector<std::string> Requests() const;           // in arrival order
  int ConnectionCount() const;
  // Most connections open at the same moment; a connection counts from its accept until
  // the script returns or resets it, so a response that ends by closing is counted exactly.
  int MaxOpenConnections() const;
  // Connections whose script ran to its last step, the client having read all it was sent
  // or not.
  int FinishedScripts() const;

 private:
  std::unique_ptr<ScriptedServerState> state_;
};

}  // namespace xhs::test
