// Wallet sign-in and request authentication of the sandbox exchange, over
// real TLS, with the real signer (StandXAuthFixed).
#include <gtest/gtest.h>

#include <atomic>

#include "exchange/request_errors.h"
#include "sandbox/simulation_clock.h"
#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/log_capture.h"

namespace campaign_desk {
namespace {

using testing::SandboxRawClient;
using testing::test_wallet_key;

// Parsing with exceptions turned off makes a body that is not JSON come back as a discarded value.
// The failure then shows up where a test looks for a field, not here.
Json body_of(const HttpResponse& response) { return Json::parse(response.body, nullptr, false); }

// Sends only a content type, with no token or signature headers, because the sign-in steps come
// before a token exists. The response is returned whatever its status, so callers can inspect
// refusals.
HttpResponse post_json(const std::string& url, const std::string& body, const ExchangeSettings& settings) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  return perform_once(request, std::nullopt, settings);
}

TEST(SandboxSignIn, TheClientSignsInAndTheWalletIsFunded) {
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  // Must be in place before authenticate(), which prints the clock check's line that is searched
  // for below.
  ScopedPrintCapture output;
  auto auth = std::make_shared<StandXAuthFixed>(SandboxRawClient::wallet_address(1), test_wallet_key(1), std::nullopt,
                                                testing::sandbox_client_settings(exchange));
  // The client was given the mixed-case EIP-55 address, while the answer is expected to carry the
  // lowercase form that evm_address() derives from the same key.
  const Json answer = auth->authenticate();

  const std::string lowercase = crypto::evm_address(test_wallet_key(1));
  EXPECT_TRUE(answer["token"].is_string());
  EXPECT_EQ(answer["address"], lowercase);
  EXPECT_EQ(answer["chain"], "bsc");
  EXPECT_TRUE(answer["alias"].is_string());
  EXPECT_NE(output.text().find("时间同步: server_offset="), std::string::npos);  // the Date header was usable

  const auto account = exchange.account(SandboxRawClient::wallet_address(1));  // any letter case
  // Fatal on failure, since the lines below dereference the optional. The same goes for the check
  // that requests is not empty, as back() on an empty container is undefined.
  ASSERT_TRUE(account);
  EXPECT_EQ(account->address, lowercase);
  // still_market_settings() sets no balance, so this figure is the sandbox's own default and
  // changes with it.
  EXPECT_DOUBLE_EQ(account->margin.available, 10000.0);
  ASSERT_FALSE(account->requests.empty());
  // The login is expected to be the last request recorded for the account, with the query string
  // kept in the target.
  EXPECT_EQ(account->requests.back().target, "/v1/offchain/login?chain=bsc");
  EXPECT_EQ(account->requests.back().origin, "offchain");
}

TEST(SandboxSignIn, EveryRefusedStepAnswersWithoutATokenAndWithAReason) {
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  const ExchangeSettings settings = testing::sandbox_client_settings(exchange);
  const std::string prepare_url = settings.offchain_origin + "/v1/offchain/prepare-signin?chain=bsc";
  const std::string login_url = settings.offchain_origin + "/v1/offchain/login?chain=bsc";

  // A genuine prepare + signature to spoil.
  StandXAuthFixed signer(SandboxRawClient::wallet_address(2), test_wallet_key(2), std::nullopt, settings);
  // The signed data is a JWT issued by this exchange, and the text the wallet has to sign is the
  // "message" field of its payload. Both must come from the same prepare call for the login to
  // match.
  const std::string signed_data = signer.prepare_signin();
  const std::string message = StandXAuthFixed::parse_jwt(signed_data)["message"];
  const std::string good_signature = signer.sign_message_evm(message);
  StandXAuthFixed other_wallet(SandboxRawClient::wallet_address(3), test_wallet_key(3), std::nullopt, settings);
  // A well-formed signature over the right message, but made with wallet 3's key, so the signer is
  // the only thing wrong with it.
  const std::string foreign_signature = other_wallet.sign_message_evm(message);
  // Takes both parts as arguments so that a case can spoil one and keep the other genuine. The
  // lifetime of 604800 seconds is 7 days.
  const auto login_body = [](const std::string& signature, const std::string& data) {
    return dump_spaced(Json{{"signature", signature}, {"signedData", data}, {"expiresSeconds", 604800}});
  };

  struct Case {
    const char* name;
    std::string url;
    std::string body;
    const char* reason;
  };
  // Spoiled inputs stay close to genuine ones. "0OIl" consists of the four characters base58
  // leaves out. The JWT "not from this exchange" keeps everything up to and including its last
  // dot, so header and payload are intact and only the signature part becomes "AAAA".
  const std::vector<Case> cases = {
      {"prepare: address malformed", prepare_url, R"({"address": "0x12", "requestId": "abc"})", "address"},
      {"prepare: request id not a key", prepare_url,
       dump_spaced(Json{{"address", SandboxRawClient::wallet_address(2)}, {"requestId", "0OIl"}}), "requestId"},
      {"prepare: not JSON", prepare_url, "address=0x12", "not valid JSON"},
      {"prepare: other chain", settings.offchain_origin + "/v1/offchain/prepare-signin?chain=eth",
       dump_spaced(Json{{"address", SandboxRawClient::wallet_address(2)}, {"requestId", signer.request_id()}}),
       "chain"},
      {"login: signed by another wallet", login_url, login_body(foreign_signature, signed_data), "not made by the wallet"},
      {"login: malformed JWT", login_url, login_body(good_signature, "not.a-jwt"), "JWT"},
      {"login: JWT not from this exchange", login_url,
       login_body(good_signature, signed_data.substr(0, signed_data.rfind('.') + 1) + "AAAA"), "not issued"},
      {"login: signature missing", login_url, dump_spaced(Json{{"signedData", signed_data}}), "signature"},
  };
  // Several of these logins carry the genuine signed data, and it is used again after the loop. A
  // refusal must therefore leave the nonce unspent, or the genuine login below would fail.
  for (const auto& c : cases) {
    const HttpResponse response = post_json(c.url, c.body, settings);
    const Json answer = body_of(response);
    // The status must be in the 400 range: a 5xx would mean the exchange broke on the input
    // instead of refusing it.
    EXPECT_GE(response.status, 400) << c.name;
    EXPECT_LT(response.status, 500) << c.name;
    EXPECT_FALSE(answer.contains("token")) << c.name;
    EXPECT_EQ(answer["success"], false) << c.name;
    EXPECT_NE(answer["message"].get<std::string>().find(c.reason), std::string::npos)
        << c.name << ": " << answer["message"];
  }

  // After all that the genuine login still works, once.
  EXPECT_TRUE(body_of(post_json(login_url, login_body(good_signature, signed_data), settings)).contains("token"));
  // Byte for byte the request that just succeeded, so the spent nonce is the only reason left to
  // refuse it.
  const Json replayed = body_of(post_json(login_url, login_body(good_signature, signed_data), settings));
  EXPECT_FALSE(replayed.contains("token"));
  EXPECT_NE(replayed["message"].get<std::string>().find("nonce already used"), std::string::npos);
}

TEST(SandboxSignIn, TheClientReportsARefusedLoginAsASignInError) {
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  ScopedPrintCapture quiet;
  // The address of one wallet with the key of another.
  StandXAuthFixed mismatched(SandboxRawClient::wallet_address(4), test_wallet_key(5), std::nullopt,
                             testing::sandbox_client_settings(exchange));
  try {
    mismatched.authenticate();
    FAIL() << "sign-in succeeded";
  } catch (const SignInError& error) {
    // Calling rfind with position 0 can match only at the start, so this is a prefix test. The
    // prefix also shows that the prepare step passed and the refusal came at login, where the
    // signature is first presented.
    EXPECT_EQ(std::string(error.what()).rfind("login failed: ", 0), 0u);
  }
  EXPECT_FALSE(mismatched.token());
  // A refused login must not open an account for the claimed address.
  EXPECT_FALSE(exchange.account(SandboxRawClient::wallet_address(4)));
}

TEST(SandboxSignIn, ANonceExpiresAfterItsLifetime) {
  // Declared before the exchange so that it outlives it, because the wall clock lambda holds a
  // reference. Atomic because the exchange answers while this thread is blocked in a request, so
  // the clock may be read from another thread.
  std::atomic<double> shift{0};
  sandbox::SandboxSettings settings = testing::still_market_settings();
  // Has to be set before the exchange is built from these settings. It follows real time until the
  // shift changes, independently of the manual market clock.
  settings.wall_clock = [&shift] { return sandbox::system_wall_time() + shift.load(); };
  sandbox::SandboxExchange exchange(settings);
  StandXAuthFixed signer(SandboxRawClient::wallet_address(6), test_wallet_key(6), std::nullopt,
                         testing::sandbox_client_settings(exchange));
  const std::string signed_data = signer.prepare_signin();
  const std::string signature = signer.sign_message_evm(StandXAuthFixed::parse_jwt(signed_data)["message"]);
  // Moves the exchange one second past the nonce's lifetime without waiting. The signature was
  // made beforehand and stays valid, so age is the only ground for refusal.
  shift = settings.nonce_ttl_seconds + 1;
  try {
    signer.login(signed_data, signature);
    FAIL() << "login with an expired nonce succeeded";
  } catch (const SignInError& error) {
    EXPECT_NE(std::string(error.what()).find("expired"), std::string::npos) << error.what();
  }
}

// Requests of a signed-in account, each spoiled in one way.
class SandboxRequestAuth : public ::testing::Test {
 protected:
  SandboxRequestAuth() : exchange_(testing::still_market_settings()), client_(exchange_, 7) {}

  // Dereferences the account without a check, which relies on client_ having signed in during
  // construction.
  std::size_t open_orders() { return exchange_.account(client_.address())->open_orders.size(); }

  // Must stay declared before client_, whose constructor signs in to this exchange. Members are
  // also destroyed in reverse order, so the client goes first.
  sandbox::SandboxExchange exchange_;
  SandboxRawClient client_;
  const std::string url_ = "/api/new_order";
  // Kept as exact text because the signature covers the body's bytes. The buy price of 99950.00 is
  // 50 below the still market at 100000.00, so an accepted order rests and can be counted.
  const std::string body_ =
      R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.005","time_in_force":"gtc","reduce_only":false,"price":"99950.00"})";
};

TEST_F(SandboxRequestAuth, SpoiledOrForeignRequestsAreRefusedWith401) {
  const std::string url = client_.settings().perps_origin + url_;
  StandXAuthFixed stranger(SandboxRawClient::wallet_address(8), test_wallet_key(8), std::nullopt, client_.settings());
  const HeaderList genuine = client_.auth().get_auth_headers(body_);
  // Fatal on failure: the replay case needs these headers to have been accepted once, and the
  // final count expects this order.
  ASSERT_EQ(client_.send("POST", url, body_, genuine).status, 200);  // used up from here on

  // Works on its own copy of the list and overwrites headers whose name matches exactly. A name
  // that is not in the list is not added.
  const auto replace = [](HeaderList headers, const std::string& name, const std::string& value) {
    for (auto& header : headers)
      if (header.first == name) header.second = value;
    return headers;
  };
  const auto with_token = [&](HeaderList headers, const std::string& token) {
    return replace(std::move(headers), "Authorization", "Bearer " + token);
  };
  const std::string token = *client_.auth().token();
  // Counted back 61,000 ms from the server's time as the client estimates it, so an offset of the
  // local clock does not alter the age the exchange sees.
  const std::int64_t stale_ms = client_.auth().get_server_timestamp_ms() - 61'000;

  struct Case {
    const char* name;
    std::string body;
    HeaderList headers;
    const char* reason;
  };
  // The changed body swaps "0.005" for "0.050", which has the same length and is still a valid
  // order, so only the signature over the original text gives it away.
  const std::vector<Case> cases = {
      {"replayed", body_, genuine, "already used"},
      {"body changed after signing", std::string(body_).replace(body_.find("0.005"), 5, "0.050"),
       client_.auth().get_auth_headers(body_), "x-body-signature"},
      {"signed with another key", body_, with_token(stranger.sign_request_dual(body_), token), ""},
      {"timestamp 61 s old", body_,
       [&] {
         // The token and content type are added by hand because the signer is called directly
         // here, to pass it a chosen timestamp. The signature really covers the stale time,
         // leaving its age as the only fault.
         HeaderList headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
         for (auto& h : client_.auth().sign_request_dual(body_, "5f0c2a4e-8d1b-4c47-9a53-1f6b2f0e9d11", stale_ms))
           headers.push_back(h);
         return headers;
       }(),
       "window"},
      {"no token", body_, {{"Content-Type", "application/json"}}, "missing bearer token"},
      {"unknown token", body_, with_token(client_.auth().get_auth_headers(body_), "not-a-token"), "unknown"},
      {"no signature headers", body_, {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
       "missing signature header"},
  };
  for (const auto& c : cases) {
    // send() passes body and headers on as given and signs nothing, so the spoiled parts reach the
    // exchange unchanged.
    const HttpResponse response = client_.send("POST", url, c.body, c.headers);
    const Json answer = body_of(response);
    EXPECT_EQ(response.status, 401) << c.name;
    EXPECT_NE(answer["code"], 0) << c.name;
    EXPECT_NE(answer["message"].get<std::string>().find(c.reason), std::string::npos)
        << c.name << ": " << answer["message"];
  }
  // Checks state as well as answers: a request that was refused with 401 but still placed its
  // order would raise this count.
  EXPECT_EQ(open_orders(), 1u);  // only the genuine one
}

TEST_F(SandboxRequestAuth, GetsNeedOnlyTheTokenAndCampaignQueriesToo) {
  EXPECT_EQ(client_.get("/api/query_balance").status, 200);
  EXPECT_EQ(client_.get("/api/maker/uptime").status, 200);
  // The token obtained at sign-in is accepted on the offchain origin as well as on the perps one.
  EXPECT_EQ(client_.get_offchain("/v1/offchain/maker-campaign/points").status, 200);
  HttpRequest anonymous;
  anonymous.url = client_.settings().offchain_origin + "/v1/offchain/maker-campaign/points";
  // The same endpoint as just above but without headers, which shows that the 200 there depended
  // on them.
  EXPECT_EQ(perform_once(anonymous, std::nullopt, client_.settings()).status, 401);
  // Market data is public.
  anonymous.url = client_.settings().perps_origin + "/api/query_symbol_price?symbol=BTC-USD";
  EXPECT_EQ(perform_once(anonymous, std::nullopt, client_.settings()).status, 200);
}

}  // namespace
}  // namespace campaign_desk
