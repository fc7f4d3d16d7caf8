/*
 * Runs HttpSession and perform_once against local HTTPS servers and judges them largely by what
 * the server recorded: requests, headers and connections. A test picks a handler that answers,
 * stays silent or drops the connection, and passes the client settings that name the CA to trust.
 * HTTP error statuses come back as responses, while a failure without an answer throws
 * RequestError or RequestTimeout. The tests also fix when a connection is reused and when a
 * request may be repeated: a GET dropped on a reused connection goes out again, a POST does not.
 */
#include "exchange/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "exchange/request_errors.h"
#include "sandbox/tls_certificates.h"
#include "tests/support/local_https_server.h"
#include "tests/support/proxies.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk {
namespace {

using sandbox::RecordedRequest;
using sandbox::Reply;
using testing::LocalHttpsServer;

// Echoes nothing: the answer is the same for any request, and the tests read the request from the
// server's record.
Reply echo_ok(const RecordedRequest&) { return Reply::json(200, R"({"ok":true})"); }

// The order of the headers here is the one SendsHeadersInOrderAndBodyByteForByte expects on the
// wire.
HttpRequest post(const std::string& url, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}, {"x-custom", "1"}};
  request.body = std::move(body);
  return request;
}

// Compares the whole target, query string included, and keeps the order of the record, so the
// tests can tell the first attempt from the next by index.
std::vector<RecordedRequest> sent_to(LocalHttpsServer& local, const std::string& target) {
  std::vector<RecordedRequest> matching;
  for (const auto& request : local.server().requests())
    if (request.target == target) matching.push_back(request);
  return matching;
}

TEST(HttpSession, SendsHeadersInOrderAndBodyByteForByte) {
  LocalHttpsServer local(echo_ok);
  HttpSession session(std::nullopt, local.settings());
  const std::string body = "{\"a\":\"\\u4e2d\",\"b\":[1,2]}";
  const HttpResponse response = session.perform(post(local.origin() + "/api/new_order?x=1", body));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.body, R"({"ok":true})");
  EXPECT_TRUE(response.header("date").has_value());

  const auto requests = local.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/new_order?x=1");
  EXPECT_EQ(requests[0].body, body);
  // The client may add headers of its own, so only the three set by post() are compared, and as a
  // vector, so that order counts.
  std::vector<std::string> own;
  for (const auto& [name, value] : requests[0].headers)
    if (name == "Authorization" || name == "Content-Type" || name == "x-custom") own.push_back(name);
  EXPECT_EQ(own, (std::vector<std::string>{"Authorization", "Content-Type", "x-custom"}));
  // With Expect: 100-continue a client may hold the body back until the server agrees, an extra
  // wait before the order is complete.
  EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST(HttpSession, GetCarriesNoBody) {
  LocalHttpsServer local(echo_ok);
  HttpSession session(std::nullopt, local.settings());
  // The method is left unset, so this also checks that it defaults to GET.
  HttpRequest request;
  request.url = local.origin() + "/api/query_balance";
  session.perform(request);
  const auto requests = local.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_TRUE(requests[0].body.empty());
}

TEST(HttpSession, PooledHandlesDoNotKeepAnEarlierMethod) {
  LocalHttpsServer local(echo_ok);
  HttpSession session(std::nullopt, local.settings());
  HttpRequest request;
  request.url = local.origin() + "/x";
  // DELETE comes first so that a method left on a reused handle would show in the GET; the POST
  // after it checks that a body can follow a request without one.
  request.method = "DELETE";
  session.perform(request);
  request.method = "GET";
  session.perform(request);
  session.perform(post(local.origin() + "/y", "{}"));
  const auto requests = local.server().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_TRUE(requests[1].body.empty());
  EXPECT_EQ(requests[2].method, "POST");
}

TEST(HttpSession, ErrorStatusesComeBackAsResponses) {
  LocalHttpsServer local([](const RecordedRequest&) { return Reply::json(403, R"({"message":"no"})"); });
  HttpSession session(std::nullopt, local.settings());
  const HttpResponse response = session.perform(post(local.origin() + "/api/new_order", "{}"));
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.reason, "Forbidden");
  EXPECT_EQ(response.body, R"({"message":"no"})");
}

TEST(HttpSession, ReusesOneConnectionPerConcurrentThread) {
  LocalHttpsServer local(echo_ok);
  HttpSession session(std::nullopt, local.settings());
  HttpRequest request;
  request.url = local.origin() + "/api/query_symbol_price?symbol=BTC-USD";
  for (int i = 0; i < 20; ++i) session.perform(request);
  EXPECT_EQ(local.server().connections_accepted(), 1u);

  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) session.perform(request);
    });
  for (auto& thread : threads) thread.join();
  // One thread can take the connection left by the loop above while the other opens a second; if
  // they never overlap, one is enough, hence at most 2. The requests add up to 20 + 2 * 20 = 60.
  EXPECT_LE(local.server().connections_accepted(), 2u);
  EXPECT_EQ(local.server().requests().size(), 60u);
}

TEST(HttpSession, PerformOnceUsesAConnectionOfItsOwn) {
  LocalHttpsServer local(echo_ok);
  HttpRequest request;
  request.url = local.origin() + "/api/maker/uptime";
  perform_once(request, std::nullopt, local.settings());
  perform_once(request, std::nullopt, local.settings());
  EXPECT_EQ(local.server().connections_accepted(), 2u);
}

TEST(HttpSession, ServerThatNeverAnswersTimesOut) {
  LocalHttpsServer local([](const RecordedRequest&) { return Reply::none(); });
  HttpSession session(std::nullopt, local.settings());
  HttpRequest request = post(local.origin() + "/api/new_order", "{}");
  // Short limits keep the test to seconds.
  request.timeouts = {std::chrono::seconds(2), std::chrono::seconds(1)};
  EXPECT_THROW(session.perform(request), RequestTimeout);
}

TEST(HttpSession, DroppedConnectionIsARequestErrorNotATimeout) {
  LocalHttpsServer local([](const RecordedRequest&) { return Reply::drop(); });
  HttpSession session(std::nullopt, local.settings());
  // Handlers are tried in order, so with RequestTimeout first a time-out cannot pass as the
  // expected error, as it might with a bare EXPECT_THROW.
  try {
    session.perform(post(local.origin() + "/api/new_order", "{}"));
    FAIL() << "expected a RequestError";
  } catch (const RequestTimeout&) {
    FAIL() << "a dropped connection is not a time-out";
  } catch (const RequestError&) {
  }
}

// The server closes a kept-alive connection under a request it has read whole.
TEST(HttpSession, ARequestWithABodyIsNeverSentTwice) {
  LocalHttpsServer local(testing::drop_once_on_reused_connection("/api/new_order", echo_ok));
  HttpSession session(std::nullopt, local.settings());
  // Opens the connection that the order then reuses; the drop is set for a reused connection, so
  // without this the first order would not meet it.
  HttpRequest warm_up;
  warm_up.url = local.origin() + "/api/query_balance";
  session.perform(warm_up);

  const HttpRequest order = post(local.origin() + "/api/new_order", R"({"symbol":"BTC-USD","side":"buy"})");
  try {
    session.perform(order);
    FAIL() << "answered, so the request went out again";
  } catch (const RequestTimeout&) {
    FAIL() << "a dead connection is not a time-out";
  } catch (const RequestError& error) {
    EXPECT_NE(std::string(error.what()).find("not sent again"), std::string::npos) << error.what();
  }
  // The server had read the order before the connection went, so it may have acted on it, and
  // sending it again could place a second one. The caller gets the error and decides.
  EXPECT_EQ(sent_to(local, "/api/new_order").size(), 1u);

  // The session goes on, on a new connection.
  EXPECT_EQ(session.perform(order).status, 200);
  const auto sent = sent_to(local, "/api/new_order");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].connection_id, sent[0].connection_id);
}

TEST(HttpSession, AGetIsSentAgainOnAFreshConnection) {
  const std::string target = "/api/query_symbol_price?symbol=BTC-USD";
  LocalHttpsServer local(testing::drop_once_on_reused_connection("/api/query_symbol_price", echo_ok));
  HttpSession session(std::nullopt, local.settings());
  HttpRequest request;
  request.url = local.origin() + target;
  session.perform(request);
  EXPECT_EQ(session.perform(request).status, 200);
  const auto sent = sent_to(local, target);
  // Two calls, three arrivals: the first is answered, the second is dropped on the same
  // connection, and the session repeats it by itself on a new one.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].connection_id, sent[0].connection_id);
  EXPECT_NE(sent[2].connection_id, sent[1].connection_id);
}

TEST(HttpSession, HostNameMustBeInTheCertificate) {
  // A server on another loopback address, whose certificate (from a CA we
  // trust) names 127.0.0.1 only.
  testing::TempDir dir;
  const sandbox::TlsIdentity identity = sandbox::generate_tls_identity();
  ExchangeSettings settings;
  settings.ca_file = dir.path() + "/ca.pem";
  sandbox::write_text_file(settings.ca_file, identity.ca_certificate_pem);
  // Port 0 lets the system pick a free port, read back through port() below.
  sandbox::HttpsServer misnamed(identity, echo_ok, sandbox::HttpsServer::Options{"127.0.0.2", 0, true});
  HttpRequest request;
  request.url = "https://127.0.0.2:" + std::to_string(misnamed.port()) + "/api/query_symbol_info";
  HttpSession session(std::nullopt, settings);
  EXPECT_THROW(session.perform(request), RequestError);
  EXPECT_THROW(perform_once(request, std::nullopt, settings), RequestError);
  // The name check fails during the TLS handshake, before any HTTP request is sent.
  EXPECT_TRUE(misnamed.requests().empty());
}

TEST(HttpSession, UntrustedCertificateFailsTheRequest) {
  LocalHttpsServer trusted(echo_ok);
  LocalHttpsServer untrusted(echo_ok);
  ExchangeSettings settings = trusted.settings();  // trusts the other server's CA only
  HttpRequest request;
  request.url = untrusted.origin() + "/api/query_symbol_info";
  HttpSession session(std::nullopt, settings);
  EXPECT_THROW(session.perform(request), RequestError);
  EXPECT_THROW(perform_once(request, std::nullopt, settings), RequestError);
  EXPECT_TRUE(untrusted.server().requests().empty());

  // With ca_file cleared even the first server is refused, so the trust it had came from the
  // settings alone.
  ExchangeSettings system_only = settings;
  system_only.ca_file.clear();
  request.url = trusted.origin() + "/api/query_symbol_info";
  EXPECT_THROW(perform_once(request, std::nullopt, system_only), RequestError);
}

TEST(HttpSession, PlainHttpIsRefused) {
  HttpRequest request;
  request.url = "http://127.0.0.1:9/api/query_symbol_info";
  HttpSession session(std::nullopt, ExchangeSettings{});
  EXPECT_THROW(session.perform(request), RequestError);
}

// Runs once per proxy kind, HTTP CONNECT and SOCKS5, each with its own credentials.
class ProxiedSession : public ::testing::TestWithParam<const char*> {};

TEST_P(ProxiedSession, RequestsGoThroughTheProxy) {
  const std::string kind = GetParam();
  auto proxy = kind == "http" ? testing::LocalProxy::http_connect("alice", "pr0xy-secret")
                              : testing::LocalProxy::socks5("bob", "s0cks-secret");
  LocalHttpsServer local(echo_ok);
  HttpSession session(make_proxy_map(proxy->url()), local.settings());
  HttpRequest request;
  request.url = local.origin() + "/api/query_symbol_price?symbol=BTC-USD";
  EXPECT_EQ(session.perform(request).status, 200);
  EXPECT_EQ(session.perform(request).status, 200);
  EXPECT_EQ(perform_once(request, make_proxy_map(proxy->url()), local.settings()).status, 200);
  EXPECT_EQ(local.server().requests().size(), 3u);

  // Without the credentials the proxy refuses to carry the request.
  HttpSession anonymous(make_proxy_map(proxy->url_without_credentials()), local.settings());
  EXPECT_THROW(anonymous.perform(request), RequestError);
  // Still 3: the refused request did not fall back to a direct connection.
  EXPECT_EQ(local.server().requests().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(HttpAndSocks5, ProxiedSession, ::testing::Values("http", "socks5"));

}  // namespace
}  // namespace campaign_desk
