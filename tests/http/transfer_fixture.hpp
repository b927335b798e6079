#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/pending_events.hpp"
#include "platform/platform_transport.hpp"
#include "support/scripted_server.hpp"

namespace xhs::test {

// Counts the pending-events calls of each test and checks that no libcurl handle
// outlives a request.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPendingEventsHook([this] { ++events_; });
  }
  void TearDown() override {
    SetPendingEventsHook({});
    EXPECT_EQ(PlatformTransport::OpenHandles(), 0);
  }
  int events_ = 0;
};

// Answers every request of a connection with the same bytes.
inline ScriptedServer::Script Answer(std::string response) {
  return [response](ScriptedConnection& connection) {
    while (!connection.ReadRequest().empty()) connection.Send(response);
  };
}

inline std::string HostLine(const ScriptedServer& server) {
  return "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
}

}  // namespace xhs::test
