#pragma once

namespace xhs::test {

// A loopback port that was free a moment ago (0 when none could be found); the peer
// that binds it may lose a race, so callers retry.
int FreeLoopbackPort();
// True when something accepts connections on the loopback port.
bool AcceptsConnections(int port);

}  // namespace xhs::test
