#pragma once

namespace campaign_desk::crypto {

// Initialises libsodium once for the process; safe to call from any thread,
// cheap after the first call. Throws std::runtime_error if libsodium cannot
// start (no usable random source).
void ensure_sodium();

}  // namespace campaign_desk::crypto
