/*
 * Plays both sides of a wallet sign-in: SignInService.prepare issues a JWT holding a message and a
 * nonce, the test signs that message with a wallet key, and login checks signature and JWT and
 * returns the wallet's address with its request key. The fixture holds the clock, the service and
 * a matching address and request id. Further tests spoil one part of a login, reuse or outlive a
 * nonce, overfill the nonce store, or give prepare malformed input. A login needs a JWT prepared
 * by the same service, since that service keeps the nonces.
 */
#include "sandbox/sign_in.h"

#include <gtest/gtest.h>

#include "common/json_forms.h"
#include "exchange/crypto/base58.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/evm.h"
#include "exchange/crypto/hex.h"

namespace campaign_desk::sandbox {
namespace {

// Test wallets only: small valid secp256k1 keys.
const std::string kWalletKey = "0x0000000000000000000000000000000000000000000000000000000000000007";
// A second valid key, so a signature can be well formed and still come from the wrong wallet.
const std::string kOtherKey = "0x000000000000000000000000000000000000000000000000000000000000000b";

// Decodes the part between the two dots and does not check the JWT's signature. It expects a
// well-formed JWT, such as prepare returns.
Json jwt_payload(const std::string& jwt) {
  const auto first = jwt.find('.');
  const auto second = jwt.find('.', first + 1);
  const crypto::Bytes bytes = crypto::base64url_decode(jwt.substr(first + 1, second - first - 1));
  return Json::parse(std::string(bytes.begin(), bytes.end()));
}

// Gives the hex without a 0x prefix; the first login test adds one to show that both forms are
// taken.
std::string wallet_signature(const std::string& key, const std::string& message) {
  const auto signature = crypto::sign_personal_message(key, message);
  return crypto::hex_encode(signature.data(), signature.size());
}

class SignInTest : public ::testing::Test {
 protected:
  // The service's clock reads now_ through this, so a test moves time by changing now_. The member
  // order matters: now_ comes before service_, and request_key_ before request_id_, which is the
  // Base58 text of its 32-byte public key.
  SignInTest()
      : service_([this] { return now_; }, 300, "sandbox.test"),
        address_(crypto::eip55_checksum_address(crypto::evm_address(kWalletKey))),
        request_key_(crypto::Ed25519SigningKey::generate()),
        request_id_(crypto::base58_encode(request_key_.public_key().data(), 32)) {}

  std::string prepare() {
    auto prepared = service_.prepare(address_, request_id_, "bsc");
    EXPECT_TRUE(std::holds_alternative<std::string>(prepared));
    // Throws if prepare returned a failure, so a test does not go on with an empty JWT.
    return std::get<std::string>(prepared);
  }

  // Returns an empty text for a successful login, so comparing with "" checks for success and a
  // search in the text checks the reason.
  std::string failure(const std::variant<SignedInWallet, SignInFailure>& result) {
    return std::holds_alternative<SignInFailure>(result) ? std::get<SignInFailure>(result).message : "";
  }

  double now_ = 1'800'000'000.0;
  SignInService service_;
  std::string address_;
  crypto::Ed25519SigningKey request_key_;
  std::string request_id_;
};

TEST_F(SignInTest, TheSignedMessageRecoversToTheAddressAndYieldsTheRequestKey) {
  const std::string jwt = prepare();
  const Json payload = jwt_payload(jwt);
  EXPECT_EQ(payload["address"], address_);
  EXPECT_EQ(payload["requestId"], request_id_);
  EXPECT_EQ(payload["iat"], 1'800'000'000);
  // The issue time plus the 300 seconds given to the service in the fixture.
  EXPECT_EQ(payload["exp"], 1'800'000'300);
  const std::string message = payload["message"];
  for (const std::string& part : {address_, request_id_, payload["nonce"].get<std::string>()})
    EXPECT_NE(message.find(part), std::string::npos) << part;

  // The message's signature with or without "0x", any letter case of the address.
  const auto result = service_.login("0x" + wallet_signature(kWalletKey, message), jwt);
  ASSERT_TRUE(std::holds_alternative<SignedInWallet>(result)) << failure(result);
  // The address comes back in the form evm_address gives, although prepare was handed the
  // checksummed spelling.
  EXPECT_EQ(std::get<SignedInWallet>(result).address, crypto::evm_address(kWalletKey));
  EXPECT_EQ(std::get<SignedInWallet>(result).request_key, request_key_.public_key());
}

TEST_F(SignInTest, EachBadLoginIsRefusedWithAReason) {
  struct Case {
    const char* name;
    std::function<std::pair<std::string, std::string>(const std::string& jwt, const std::string& message)> attempt;
    const char* reason;
  };
  // Swaps in the other wallet's address and keeps the JWT's header and signature. The case that
  // uses it also signs with the other wallet's key, so wallet and address agree and only the JWT's
  // own signature can give the change away.
  const auto tamper_payload = [](const std::string& jwt) {
    Json payload = jwt_payload(jwt);
    payload["address"] = crypto::evm_address(kOtherKey);
    const auto first = jwt.find('.');
    const auto second = jwt.find('.', first + 1);
    // The first piece ends with the first dot and the last begins with the second, so the result
    // still has three parts.
    return jwt.substr(0, first + 1) + crypto::base64url_encode(std::string_view(dump_compact(payload))) +
           jwt.substr(second);
  };
  const std::vector<Case> cases = {
      {"signed by another wallet",
       [](const std::string& jwt, const std::string& message) {
         return std::pair{wallet_signature(kOtherKey, message), jwt};
       },
       "was not made by the wallet"},
      {"a different message signed",
       [](const std::string& jwt, const std::string& message) {
         return std::pair{wallet_signature(kWalletKey, message + "!"), jwt};
       },
       "was not made by the wallet"},
      {"signature not hex",
       [](const std::string& jwt, const std::string&) { return std::pair{std::string("zz"), jwt}; }, "65 bytes"},
      {"signature too short",
       [](const std::string& jwt, const std::string& message) {
         // 128 hex digits are 64 bytes, one short of the 65 a signature needs.
         return std::pair{wallet_signature(kWalletKey, message).substr(0, 128), jwt};
       },
       "65 bytes"},
      {"payload altered (other address)",
       [&](const std::string& jwt, const std::string& message) {
         return std::pair{wallet_signature(kOtherKey, message), tamper_payload(jwt)};
       },
       "not issued by this exchange"},
      {"two parts only",
       [](const std::string& jwt, const std::string& message) {
         // Cutting at the last dot removes the signature part along with its dot.
         return std::pair{wallet_signature(kWalletKey, message), jwt.substr(0, jwt.rfind('.'))};
       },
       "not a JWT"},
      {"not base64",
       [](const std::string&, const std::string& message) {
         return std::pair{wallet_signature(kWalletKey, message), std::string("a!.b!.c!")};
       },
       "not a valid JWT"},
  };
  for (const auto& c : cases) {
    // A new JWT for each case brings an unused nonce, so no case is refused because of an earlier
    // one.
    const std::string jwt = prepare();
    const auto [signature, signed_data] = c.attempt(jwt, jwt_payload(jwt)["message"]);
    const std::string reason = failure(service_.login(signature, signed_data));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
}

TEST_F(SignInTest, ANonceServesOneLoginAndExpires) {
  const std::string jwt = prepare();
  const std::string signature = wallet_signature(kWalletKey, jwt_payload(jwt)["message"]);
  EXPECT_TRUE(std::holds_alternative<SignedInWallet>(service_.login(signature, jwt)));
  // Signature and JWT are the same as in the accepted login; only the nonce's state has changed.
  EXPECT_NE(failure(service_.login(signature, jwt)).find("nonce already used"), std::string::npos);

  const std::string late = prepare();
  // One second past the lifetime of 300. The signature is made correctly, which leaves age as the
  // only ground for refusal.
  now_ += 301;
  EXPECT_NE(failure(service_.login(wallet_signature(kWalletKey, jwt_payload(late)["message"]), late)).find("expired"),
            std::string::npos);
}

TEST_F(SignInTest, TheNonceStoreForgetsTheOldestBeyondItsLimitAndTheExpiredAsItGoes) {
  // The last argument limits the store to three nonces, so the fourth prepare below has to drop
  // the first.
  SignInService bounded([this] { return now_; }, 300, "sandbox.test", 3);
  const auto prepare_with = [&](SignInService& service) {
    return std::get<std::string>(service.prepare(address_, request_id_, "bsc"));
  };
  const auto login_with = [&](SignInService& service, const std::string& jwt) {
    return failure(service.login(wallet_signature(kWalletKey, jwt_payload(jwt)["message"]), jwt));
  };
  std::vector<std::string> prepared;
  for (int i = 0; i < 4; ++i) prepared.push_back(prepare_with(bounded));
  EXPECT_EQ(bounded.nonces_kept(), 3u);
  // This JWT is genuine and no time has passed; it fails only because its nonce was dropped to
  // make room.
  EXPECT_NE(login_with(bounded, prepared[0]).find("unknown or expired nonce"), std::string::npos);
  EXPECT_EQ(login_with(bounded, prepared[3]), "");

  now_ += 301;
  // By now every earlier nonce has expired, used or not. Preparing one more clears them out, and
  // only the new one is left.
  prepare_with(bounded);
  EXPECT_EQ(bounded.nonces_kept(), 1u);
}

TEST_F(SignInTest, PrepareRefusesMalformedAddressesRequestIdsAndChains) {
  struct Case {
    std::string address;
    std::string request_id;
    std::string chain;
  };
  // Each row spoils one argument and keeps the other two valid. The second puts ZZ in place of two
  // hex digits and keeps the length right, so the digits themselves must be checked.
  const std::vector<Case> cases = {
      {"0x1234", request_id_, "bsc"},
      {"0xZZ" + address_.substr(4), request_id_, "bsc"},
      {address_, "0OIl", "bsc"},                                        // not Base58
      {address_, crypto::base58_encode(crypto::Bytes(31, 1)), "bsc"},  // not 32 bytes
      {address_, request_id_, "eth"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(std::holds_alternative<SignInFailure>(service_.prepare(c.address, c.request_id, c.chain)))
        << c.address << " " << c.request_id << " " << c.chain;
}

}  // namespace
}  // namespace campaign_desk::sandbox
