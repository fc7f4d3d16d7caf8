#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/diag_log.h"
#include "exchange/crypto/base58.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/evm.h"
#include "exchange/crypto/hex.h"
#include "exchange/standx_auth_fixed.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/signer_with_token.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk {
namespace {

// The web3.js documentation's example account (docs.web3js.org,
// web3-eth-accounts `sign`): its personal-message signature of "Some data".
constexpr const char* kKey = testing::kDocsWalletKey;
constexpr const char* kWallet = testing::kDocsWalletAddress;
constexpr const char* kSomeDataSignature =
    "0xb91467e570a6466aa9e9876cbcd013baba02900b8979d43fe208a4a4f339f5fd6007e74cd82e037b800186422fc2da167c747ef045e5d1"
    "8a5f5d4300f8e1a0291c";
constexpr const char* kToken = "test-token-7f3a";

const std::vector<std::string> kSignatureHeaderNames = {"x-request-sign-version", "x-request-id", "x-request-timestamp",
                                                        "x-body-signature", "x-request-signature"};

std::vector<std::string> names_of(const HeaderList& headers) {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

std::string value_of(const HeaderList& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  ADD_FAILURE() << "no header " << name;
  return "";
}

// Verifies a Base64 Ed25519 signature over exactly these bytes with libsodium
// directly, independent of the signer's own helpers.
bool signature_verifies(const StandXAuthFixed& signer, const std::string& base64_signature, const std::string& bytes) {
  const crypto::Bytes signature = crypto::base64_decode(base64_signature);
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), signer.ed25519_public_key().data()) == 0;
}

std::unique_ptr<StandXAuthFixed> signed_in_signer() {
  return campaign_desk::testing::signer_with_token(kWallet, kKey, kToken, std::nullopt, ExchangeSettings{});
}

TEST(AuthConstruction, StartsWithFixedChainNoTokenAndAFreshKey) {
  diag::ScopedCapture capture;
  StandXAuthFixed first(kWallet, kKey, std::nullopt, ExchangeSettings{});
  StandXAuthFixed second(kWallet, kKey, std::nullopt, ExchangeSettings{});

  EXPECT_EQ(first.wallet_address(), kWallet);
  EXPECT_EQ(first.chain(), "bsc");
  EXPECT_FALSE(first.token().has_value());
  EXPECT_EQ(first.server_time_offset(), 0.0);
  EXPECT_FALSE(first.proxy().has_value());

  EXPECT_NE(first.ed25519_public_key(), second.ed25519_public_key());
  EXPECT_NE(first.request_id(), second.request_id());
  const crypto::Bytes decoded = crypto::base58_decode(first.request_id());
  const crypto::Ed25519PublicKey first_key = first.ed25519_public_key();  // a copy: renewals replace the key
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), first_key.begin(), first_key.end()));

  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "INFO:standx_auth_fixed:Initialized with Request ID: " + first.request_id(),
                                 "INFO:standx_auth_fixed:Initialized with Request ID: " + second.request_id(),
                             }));
}

TEST(AuthConstruction, RequestIdOfAKeyWithALeadingZeroByteStartsWithOne) {
  // About one key in 256 begins with a zero byte; make signers until one does.
  for (int attempt = 0; attempt < 20000; ++attempt) {
    StandXAuthFixed signer(kWallet, kKey, std::nullopt, ExchangeSettings{});
    const auto& key = signer.ed25519_public_key();
    if (key[0] != 0) continue;
    const std::size_t zeros = std::find_if(key.begin(), key.end(), [](auto b) { return b != 0; }) - key.begin();
    EXPECT_EQ(signer.request_id().find_first_not_of('1'), zeros);
    return;
  }
  FAIL() << "no key with a leading zero byte in 20000 tries";
}

TEST(AuthConstruction, LogsTheProxyWithoutItsCredentials) {
  struct Case {
    std::optional<ProxyMap> proxy;
    std::vector<std::string> proxy_lines;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {ProxyMap{{"http", "http://alice:s3cret@10.0.0.5:3128"}, {"https", "http://alice:s3cret@10.0.0.5:3128"}},
       {"INFO:standx_auth_fixed:Using proxy: http://10.0.0.5:3128"}},
      {ProxyMap{{"http", "socks5h://proxy.example:1080"}}, {"INFO:standx_auth_fixed:Using proxy: socks5h://proxy.example:1080"}},
      {ProxyMap{{"https", "http://bob:pw@10.0.0.6:3128"}}, {"INFO:standx_auth_fixed:Using proxy: N/A"}},
  };
  for (const auto& c : cases) {
    diag::ScopedCapture capture;
    StandXAuthFixed signer(kWallet, kKey, c.proxy, ExchangeSettings{});
    std::vector<std::string> lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // the request id line
    EXPECT_EQ(lines, c.proxy_lines);
    EXPECT_EQ(signer.proxy(), c.proxy);
    EXPECT_EQ(capture.text().find("s3cret"), std::string::npos);
  }
}

TEST(AuthSigning, SignaturesCoverExactlyTheBodyAndTheJoinedText) {
  const auto signer = signed_in_signer();
  // Commas inside the body must not upset the joined text.
  const std::string bodies[] = {
      R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.001","time_in_force":"gtc","reduce_only":false,"price":"97000.50"})",
      R"({"order_id_list":[1,2,3]})",
      "a,b,,c",
      R"({"name":"\u4e2d\u6587"})",
  };
  const std::string request_id = "2d3c1e0a-8b7f-4c2e-9a1d-0f5e6b7c8d9e";
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    const HeaderList headers = signer->sign_request_dual(body, request_id, 1734230400123);
    EXPECT_EQ(names_of(headers), kSignatureHeaderNames);
    EXPECT_EQ(value_of(headers, "x-request-sign-version"), "v1");
    EXPECT_EQ(value_of(headers, "x-request-id"), request_id);
    EXPECT_EQ(value_of(headers, "x-request-timestamp"), "1734230400123");

    const std::string body_signature = value_of(headers, "x-body-signature");
    const std::string request_signature = value_of(headers, "x-request-signature");
    EXPECT_EQ(body_signature.size(), 88u);
    EXPECT_EQ(request_signature.size(), 88u);
    EXPECT_TRUE(signature_verifies(*signer, body_signature, body));
    EXPECT_TRUE(signature_verifies(*signer, request_signature, "v1," + request_id + ",1734230400123," + body));
    // Neither signature stands for the other text.
    EXPECT_FALSE(signature_verifies(*signer, body_signature, "v1," + request_id + ",1734230400123," + body));
    EXPECT_FALSE(signature_verifies(*signer, request_signature, body));

    // Ed25519 is deterministic: the same inputs give the same headers.
    EXPECT_TRUE(headers == signer->sign_request_dual(body, request_id, 1734230400123));
  }
}

TEST(AuthSigning, FreshRequestIdAndLocalTimestampAreTheSignedOnes) {
  const auto signer = signed_in_signer();
  const std::string body = R"({"leverage":20,"symbol":"BTC-USD"})";
  const std::regex uuid_form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

  const std::int64_t before = signer->get_server_timestamp_ms();
  const HeaderList headers = signer->sign_request_dual(body);
  const std::int64_t after = signer->get_server_timestamp_ms();

  const std::string request_id = value_of(headers, "x-request-id");
  const std::string timestamp = value_of(headers, "x-request-timestamp");
  EXPECT_TRUE(std::regex_match(request_id, uuid_form)) << request_id;
  ASSERT_TRUE(std::all_of(timestamp.begin(), timestamp.end(), [](char c) { return std::isdigit(c); }));
  EXPECT_GE(std::stoll(timestamp), before);
  EXPECT_LE(std::stoll(timestamp), after);
  EXPECT_TRUE(signature_verifies(*signer, value_of(headers, "x-request-signature"),
                                 "v1," + request_id + "," + timestamp + "," + body));
}

TEST(AuthSigning, TimestampIsTheLocalClockInMilliseconds) {
  StandXAuthFixed signer(kWallet, kKey, std::nullopt, ExchangeSettings{});
  const auto now_ms = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  const std::int64_t before = now_ms();
  const std::int64_t stamp = signer.get_server_timestamp_ms();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, now_ms());
}

// The signer's own clock, in whole milliseconds, is what the signed headers
// carry: truncated, never rounded up, and a millisecond that a double cannot
// hold exactly (….123 is stored as ….12299…) still counts as whole.
TEST(AuthSigning, TimestampIsTheSignersClockInWholeMilliseconds) {
  const struct {
    double wall_time;
    double advanced;
    std::int64_t stamp;
  } cases[] = {
      {1'734'230'400.0, 0, 1'734'230'400'000},
      {1'734'230'400.123, 0, 1'734'230'400'123},
      {1'734'230'400.1239, 0, 1'734'230'400'123},
      {1'734'230'400.0, 0.0009, 1'734'230'400'000},
      {1'734'230'400.0, 0.001, 1'734'230'400'001},
      {1'734'230'400.999, 0.0015, 1'734'230'401'000},
  };
  const std::string body = R"({"symbol":"BTC-USD"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::fixed << c.wall_time << " + " << c.advanced);
    const auto clock = std::make_shared<campaign_desk::testing::ManualClock>(c.wall_time);
    const auto signer =
        campaign_desk::testing::signer_with_token(kWallet, kKey, kToken, std::nullopt, ExchangeSettings{}, clock);
    clock->advance(c.advanced);
    EXPECT_EQ(signer->get_server_timestamp_ms(), c.stamp);
    const std::string stamp = std::to_string(c.stamp);
    const HeaderList signed_body = signer->sign_request_dual(body);
    EXPECT_EQ(value_of(signed_body, "x-request-timestamp"), stamp);
    EXPECT_TRUE(signature_verifies(*signer, value_of(signed_body, "x-request-signature"),
                                   "v1," + value_of(signed_body, "x-request-id") + "," + stamp + "," + body));
    EXPECT_EQ(value_of(signer->get_auth_headers(body), "x-request-timestamp"), stamp);
  }
}

TEST(AuthHeaders, EmptyBodyGetsOnlyAuthorizationAndContentType) {
  const auto signer = signed_in_signer();
  const HeaderList headers = signer->get_auth_headers();
  EXPECT_EQ(names_of(headers), (std::vector<std::string>{"Authorization", "Content-Type"}));
  EXPECT_TRUE(value_of(headers, "Authorization") == std::string("Bearer ") + kToken);
  EXPECT_EQ(value_of(headers, "Content-Type"), "application/json");
  EXPECT_TRUE(signer->get_auth_headers("") == headers);
}

TEST(AuthHeaders, BodyGetsTheSignatureHeadersAfterThemInOrder) {
  const auto signer = signed_in_signer();
  const std::string body = R"({"symbol":"BTC-USD","side":"sell"})";
  const HeaderList headers = signer->get_auth_headers(body);
  std::vector<std::string> expected = {"Authorization", "Content-Type"};
  expected.insert(expected.end(), kSignatureHeaderNames.begin(), kSignatureHeaderNames.end());
  EXPECT_EQ(names_of(headers), expected);
  EXPECT_TRUE(value_of(headers, "Authorization") == std::string("Bearer ") + kToken);
  EXPECT_TRUE(signature_verifies(*signer, value_of(headers, "x-body-signature"), body));
}

TEST(AuthHeaders, RefusedBeforeSignIn) {
  StandXAuthFixed signer(kWallet, kKey, std::nullopt, ExchangeSettings{});
  EXPECT_THROW(signer.get_auth_headers(), std::logic_error);
  EXPECT_THROW(signer.get_auth_headers("{}"), std::logic_error);
}

TEST(AuthHeaders, ConcurrentCallersGetValidHeadersAndNeverShareARequestId) {
  const auto signer = signed_in_signer();
  constexpr int kThreads = 8;
  constexpr int kCalls = 250;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string body = R"({"thread":)" + std::to_string(t) + R"(,"call":)" + std::to_string(i) + "}";
        const HeaderList headers = signer->get_auth_headers(body);
        const std::string id = value_of(headers, "x-request-id");
        const std::string joined = "v1," + id + "," + value_of(headers, "x-request-timestamp") + "," + body;
        if (headers.size() != 7 || !signature_verifies(*signer, value_of(headers, "x-body-signature"), body) ||
            !signature_verifies(*signer, value_of(headers, "x-request-signature"), joined))
          ++bad[t];
        ids[t].push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> unique;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(bad[t], 0);
    unique.insert(ids[t].begin(), ids[t].end());
  }
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST(AuthWalletSignature, MatchesThePublishedVectorWithOrWithout0x) {
  // "0X" too: an accounts file may hold keys added in that form.
  for (const std::string& key : {std::string(kKey), std::string(kKey).substr(2), "0X" + std::string(kKey).substr(2)}) {
    StandXAuthFixed signer(kWallet, key, std::nullopt, ExchangeSettings{});
    EXPECT_TRUE(signer.sign_message_evm("Some data") == kSomeDataSignature) << key.substr(0, 2);
  }
}

TEST(AuthWalletSignature, RecoversToTheWalletForAnyMessage) {
  StandXAuthFixed signer(kWallet, kKey, std::nullopt, ExchangeSettings{});
  for (const std::string message : {"", "standx.com wants you to sign in\nNonce: 1", "登录 StandX ✅"}) {
    const std::string hex = signer.sign_message_evm(message);
    ASSERT_EQ(hex.size(), 132u);
    ASSERT_EQ(hex.substr(0, 2), "0x");
    EXPECT_EQ(hex, [&] {
      std::string lower = hex;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      return lower;
    }());
    const crypto::Bytes bytes = crypto::hex_decode(hex);
    crypto::EvmSignature signature;
    std::copy(bytes.begin(), bytes.end(), signature.begin());
    const auto signer_address = crypto::recover_personal_message_signer(message, signature);
    ASSERT_TRUE(signer_address.has_value());
    EXPECT_EQ(crypto::eip55_checksum_address(*signer_address), kWallet);
  }
}

TEST(AuthWalletSignature, BadKeysFailWithoutNamingTheKey) {
  const std::string keys[] = {
      "",
      "0x",
      "not a key",
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f36231",     // odd length
      "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f3623",    // 31 bytes
      "0x0000000000000000000000000000000000000000000000000000000000000000",  // zero is no secp256k1 key
  };
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(i);
    StandXAuthFixed signer(kWallet, keys[i], std::nullopt, ExchangeSettings{});
    try {
      signer.sign_message_evm("hello");
      ADD_FAILURE() << "bad key accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("private key"), std::string::npos);
      if (keys[i].size() > 10) {
        EXPECT_TRUE(what.find(keys[i].substr(4, 16)) == std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace campaign_desk
