#pragma once

#include <array>
#include <optional>
#include <string>

#include "accounts/account_info.h"
#include "common/json.h"
#include "engine/grinder_settings.h"

namespace campaign_desk {

// The settings handed to an account's grinder: a copy of the global settings
// in which every override the account holds (0 and the empty text included)
// replaces the value of its setting, as the record holds it.
GrinderSettings effective_settings(const GrinderSettings& global_settings, const AccountInfo& account);
// The same over a JSON keyword set (the account manager's interface takes
// one): an override's key replaces the value in place, or is added.
Json effective_settings(const Json& global_settings, const AccountInfo& account);

// The global settings kept in a settings block (the accounts file's
// "global_settings"): its values of the tab's keys, in the tab's order, as
// they stand; nothing when the block is no object or lacks one of them
// (a switch it lacks stays off: the block may predate it).
std::optional<Json> global_settings_from_block(const Json& block);

}  // namespace campaign_desk
