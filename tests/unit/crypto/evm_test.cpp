#include "exchange/crypto/evm.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "exchange/crypto/hex.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk::crypto {
namespace {

// The web3.js documentation's example account and personal-message signature
// (docs.web3js.org, web3-eth-accounts `sign` and `privateKeyToAccount`):
// web3.eth.accounts.sign('Some data', key) gives this messageHash and signature.
constexpr const char* kKey = testing::kDocsWalletKey;
constexpr const char* kAddress = testing::kDocsWalletAddress;
constexpr const char* kSomeDataHash = "1da44b586eb0729ff70a73c326926f6ed5a25f5b056e7f47fbc6e58d86871655";
constexpr const char* kSomeDataSignature =
    "b91467e570a6466aa9e9876cbcd013baba02900b8979d43fe208a4a4f339f5fd6007e74cd82e037b800186422fc2da167c747ef045e5d18a"
    "5f5d4300f8e1a0291c";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string hex_of(const EvmSignature& signature) { return hex_encode(signature.data(), signature.size()); }

EvmSignature signature_of(std::string_view hex) {
  const Bytes bytes = hex_decode(hex);
  EvmSignature signature{};
  EXPECT_EQ(bytes.size(), signature.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), signature.size()), signature.begin());
  return signature;
}

TEST(Evm, AddressOfThePublishedKey) {
  EXPECT_EQ(evm_address(kKey), lower(kAddress));
  EXPECT_EQ(eip55_checksum_address(evm_address(kKey)), kAddress);
}

TEST(Evm, Eip191HashMatchesPublishedMessageHashes) {
  const auto some_data = eip191_hash("Some data");
  EXPECT_EQ(hex_encode(some_data.data(), some_data.size()), kSomeDataHash);
  // docs.web3js.org, "Signing operations" guide: account.sign('hello world').
  const auto hello = eip191_hash("hello world");
  EXPECT_EQ(hex_encode(hello.data(), hello.size()), "d9eba16ed0ecae432b71fe008c98cc872bb4cc214d3220a36f365326cf807d68");
}

TEST(Evm, SignsThePublishedVectorWithOrWithout0x) {
  EXPECT_TRUE(hex_of(sign_personal_message(kKey, "Some data")) == kSomeDataSignature);
  EXPECT_TRUE(hex_of(sign_personal_message(std::string(kKey).substr(2), "Some data")) == kSomeDataSignature);
}

TEST(Evm, SignatureIsDeterministicAndRecoversTheSigner) {
  // Multi-byte text: the prefix counts bytes, not characters.
  const std::string message = "standx 登录 nonce: 42\nline two";
  const EvmSignature first = sign_personal_message(kKey, message);
  EXPECT_TRUE(first == sign_personal_message(kKey, message));
  EXPECT_TRUE(first[64] == 27 || first[64] == 28);
  EXPECT_EQ(recover_personal_message_signer(message, first), lower(kAddress));
  EXPECT_EQ(recover_personal_message_signer("Some data", signature_of(kSomeDataSignature)), lower(kAddress));
  EXPECT_EQ(recover_personal_message_signer("", sign_personal_message(kKey, "")), lower(kAddress));
}

TEST(Evm, RecoveryOfAnotherMessageOrBrokenSignatureIsNotTheSigner) {
  const EvmSignature signature = signature_of(kSomeDataSignature);
  EXPECT_NE(recover_personal_message_signer("Some data.", signature), lower(kAddress));

  EvmSignature bad_v = signature;
  bad_v[64] = 29;
  EXPECT_EQ(recover_personal_message_signer("Some data", bad_v), std::nullopt);

  EvmSignature zero_r = signature;
  std::fill_n(zero_r.begin(), 32, 0);
  EXPECT_EQ(recover_personal_message_signer("Some data", zero_r), std::nullopt);

  // v written as 0/1 is the same signature.
  EvmSignature raw_v = signature;
  raw_v[64] = static_cast<std::uint8_t>(signature[64] - 27);
  EXPECT_EQ(recover_personal_message_signer("Some data", raw_v), lower(kAddress));
}

TEST(Evm, BadPrivateKeysFailWithoutEchoingTheKey) {
  const std::string curve_order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const std::string cases[] = {
      "",
      "0x",
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f36231",    // odd length
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f3623",     // 31 bytes
      "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f36231800",  // 33 bytes
      "zz0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",   // not hex
      std::string(64, '0'),                                                // zero is no key
      curve_order,                                                         // nor is the group order
  };
  for (const auto& key : cases) {
    for (int op = 0; op < 2; ++op) {
      try {
        if (op == 0) {
          evm_address(key);
        } else {
          sign_personal_message(key, "m");
        }
        ADD_FAILURE() << "accepted bad key case " << &key - cases;
      } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("private key"), std::string::npos);
        if (key.size() > 8) {
          EXPECT_TRUE(what.find(key.substr(key.size() - 8)) == std::string::npos);
        }
      }
    }
  }
}

// EIP-55 document, "Test Cases".
TEST(Evm, Eip55ChecksumMatchesTheEipTestCases) {
  const char* addresses[] = {
      "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
      "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
      "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
      "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
  };
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    EXPECT_EQ(eip55_checksum_address(lower(address)), address);
    EXPECT_EQ(eip55_checksum_address(address), address);
  }
}

TEST(Evm, Eip55RejectsWhatIsNoAddress) {
  for (const char* bad : {"", "0x", "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                          "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeg"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(eip55_checksum_address(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace campaign_desk::crypto
