#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/crypto/keccak.h"

namespace campaign_desk::crypto {

// r (32 bytes), s (32 bytes), v (27 or 28).
using EvmSignature = std::array<std::uint8_t, 65>;

// Private keys are hex text of 32 bytes, with or without "0x". A key that is
// not, or that is not a valid secp256k1 key, fails with std::invalid_argument;
// the key itself never appears in the error.

// "0x" + 40 lowercase hex digits: the last 20 bytes of the Keccak-256 of the
// 64-byte uncompressed public key.
std::string evm_address(std::string_view private_key_hex);

// EIP-55 mixed-case checksum form of an address ("0x" + 40 hex digits, any
// case). Throws std::invalid_argument on anything else.
std::string eip55_checksum_address(std::string_view address);

// EIP-191 personal-message hash: Keccak-256 of "\x19Ethereum Signed Message:\n",
// the decimal byte length of the message, and the message bytes.
Keccak256Digest eip191_hash(std::string_view message);

// Recoverable ECDSA signature of the message's EIP-191 hash, with the
// deterministic RFC 6979 nonce (so the same key and message always give the
// same signature).
EvmSignature sign_personal_message(std::string_view private_key_hex, std::string_view message);

// The lowercase address that made this signature of the message, or nothing
// when the signature is malformed (v other than 27/28 or 0/1, r or s out of
// range) or recovers no key.
std::optional<std::string> recover_personal_message_signer(std::string_view message, const EvmSignature& signature);

}  // namespace campaign_desk::crypto
