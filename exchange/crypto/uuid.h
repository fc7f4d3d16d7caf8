#pragma once

#include <string>

namespace campaign_desk::crypto {

// A random (version 4, RFC 4122 variant) UUID from the cryptographic random
// source, as 36 lowercase hyphenated characters. Thread-safe.
std::string uuid_v4();

}  // namespace campaign_desk::crypto
