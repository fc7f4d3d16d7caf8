#pragma once

#include <cstdint>

#include "history/sqlite_db.h"

namespace campaign_desk {

// The schema version this program writes (PRAGMA user_version).
inline constexpr std::int64_t kHistorySchemaVersion = 4;

// Brings the database to kHistorySchemaVersion, one numbered migration at a
// time, each in its own transaction. A database written by a newer program
// is refused (SqliteError) and left as it is.
//   1: accounts, the fine intervals and the hours
//   2: the mark prices the grinders quoted around
void migrate_history(SqliteDatabase& db);

}  // namespace campaign_desk
