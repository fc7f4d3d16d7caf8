// The WebSocket connection on its own: whom it trusts, and how it fails.
#include "exchange/ws_connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "exchange/request_errors.h"
#include "sandbox/https_server.h"
#include "sandbox/tls_certificates.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_test_server.h"

namespace campaign_desk {
namespace {

// Runs a connection to its end on a thread of its own, keeping what it reported.
struct Outcome {
  bool opened = false;
  std::vector<std::string> errors;
  bool closed = false;
};

Outcome run_to_end(const std::string& url, const std::string& ca_file) {
  Outcome outcome;
  WsHandlers handlers;
  handlers.on_open = [&] { outcome.opened = true; };
  handlers.on_error = [&](const std::string& error) { outcome.errors.push_back(error); };
  handlers.on_close = [&](std::optional<int>, std::optional<std::string>) { outcome.closed = true; };
  WsConnection connection(url, ca_file, handlers);
  std::thread runner([&] { connection.run(); });
  runner.join();
  return outcome;
}

TEST(WsConnection, RefusesServersItCannotVerify) {
  testing::WsTestServer trusted;
  // A server on another loopback address, whose certificate (from a CA we
  // trust) names 127.0.0.1 only.
  testing::TempDir dir;
  const sandbox::TlsIdentity identity = sandbox::generate_tls_identity();
  const std::string other_ca = dir.path() + "/other-ca.pem";
  sandbox::write_text_file(other_ca, identity.ca_certificate_pem);
  sandbox::HttpsServer misnamed(identity, [](const sandbox::RecordedRequest&) { return sandbox::Reply::text(404, ""); },
                                sandbox::HttpsServer::Options{"127.0.0.2", 0, false});
  const std::string misnamed_url = "wss://127.0.0.2:" + std::to_string(misnamed.port()) + "/ws";

  struct Case {
    const char* name;
    std::string url;
    std::string ca_file;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"CA not trusted", trusted.ws_url("/ws"), "", "TLS handshake failed: certificate verify failed"},
      {"CA of another server", trusted.ws_url("/ws"), other_ca, "TLS handshake failed: certificate verify failed"},
      {"host name not in the certificate", misnamed_url, other_ca, "TLS handshake failed: certificate verify failed"},
      {"CA file missing", trusted.ws_url("/ws"), dir.path() + "/none.pem", "TLS setup failed: "},
      {"nobody listening", "wss://127.0.0.1:1/ws", trusted.ca_file(), "connecting failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_to_end(c.url, c.ca_file);
    EXPECT_FALSE(outcome.opened);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].rfind(c.error, 0), 0u) << outcome.errors[0];
    EXPECT_TRUE(outcome.closed);
  }
  EXPECT_EQ(trusted.sessions_opened("/ws"), 0u);
  // The same server with its own CA trusted is fine.
  WsConnection good(trusted.ws_url("/ws"), trusted.ca_file(), {});
  std::thread runner([&] { good.run(); });
  EXPECT_TRUE(trusted.wait_for_sessions_opened("/ws", 1));
  good.close();
  runner.join();
}

// The server's side: a client that stops reading is closed once too much
// waits for it, instead of the server's memory growing with every push.
TEST(WsServerSession, APeerThatStopsReadingIsClosedWhenItsQueueOverflows) {
  constexpr std::size_t kLimit = 1 << 20;
  testing::WsTestServer server({}, kLimit);
  std::mutex mutex;
  std::condition_variable changed;
  bool reading_held = true;
  std::size_t received = 0;
  bool closed = false;
  WsHandlers handlers;
  handlers.on_message = [&](const std::string&) {
    std::unique_lock lock(mutex);
    ++received;
    changed.wait(lock, [&] { return !reading_held; });  // the client reads nothing meanwhile
  };
  handlers.on_close = [&](std::optional<int>, std::optional<std::string>) {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  };
  WsConnection connection(server.ws_url("/ws"), server.ca_file(), handlers);
  std::thread runner([&] { connection.run(); });
  ASSERT_TRUE(server.wait_for_sessions_opened("/ws", 1));

  // Far more than the socket buffers and the limit together.
  constexpr int kPushes = 200;
  const std::string frame(256 * 1024, 'x');
  for (int i = 0; i < kPushes; ++i) server.push("/ws", frame);
  // Ended by the server while the client still reads nothing (the close
  // frame itself cannot reach a peer that does not read: the socket is cut
  // after the closing time-out).
  EXPECT_TRUE(server.wait_for_sessions_ended("/ws", 1));
  {
    std::lock_guard lock(mutex);
    reading_held = false;
  }
  changed.notify_all();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed; }));
    EXPECT_LT(received, static_cast<std::size_t>(kPushes));
  }
  runner.join();
}

TEST(WsConnection, RejectsUrlsThatAreNotSecureWebSockets) {
  for (const char* url : {"ws://127.0.0.1:80/ws", "https://127.0.0.1/ws", "wss:///ws", "wss://127.0.0.1:/ws"})
    EXPECT_THROW(WsConnection(url, "", {}), std::invalid_argument) << url;
}

TEST(WsConnection, SendingAfterTheEndFails) {
  testing::WsTestServer server;
  WsConnection connection(server.ws_url("/ws"), server.ca_file(), {});
  std::thread runner([&] { connection.run(); });
  ASSERT_TRUE(server.wait_for_sessions_opened("/ws", 1));
  server.close("/ws", 1000, "");
  runner.join();
  EXPECT_FALSE(connection.is_open());
  EXPECT_THROW(connection.send("{}"), RequestError);
}

}  // namespace
}  // namespace campaign_desk
