#pragma once

namespace campaign_desk::testing {

// The web3.js documentation's example account (docs.web3js.org): a published
// key whose address other tools agree on.
inline constexpr const char* kDocsWalletKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
inline constexpr const char* kDocsWalletAddress = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

}  // namespace campaign_desk::testing
