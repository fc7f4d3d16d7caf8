#pragma once

#include <string>

namespace campaign_desk::app {

// A fresh random wallet key (64 hex digits) that exists only where it is kept.
std::string random_wallet_key();

}  // namespace campaign_desk::app
