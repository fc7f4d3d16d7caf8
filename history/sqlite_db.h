#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace campaign_desk {

// A failure of SQLite, with its message and result code. `busy` is set when
// another connection holds the lock (SQLITE_BUSY / SQLITE_LOCKED).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& what, int code);
  int code() const { return code_; }
  bool busy() const;

 private:
  int code_;
};

class SqliteStatement;

// One connection to a database file. Not shared between threads.
class SqliteDatabase {
 public:
  enum class Mode { kReadWrite, kReadOnly };
  // How long a statement waits for a lock another connection holds.
  static constexpr int kDefaultBusyTimeoutMs = 2000;
  // Creates the file (mode 0600) when it does not exist and may be written.
  explicit SqliteDatabase(const std::filesystem::path& file, Mode mode = Mode::kReadWrite,
                          int busy_timeout_ms = kDefaultBusyTimeoutMs);
  ~SqliteDatabase();
  SqliteDatabase(SqliteDatabase&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  SqliteDatabase& operator=(SqliteDatabase&&) = delete;
  SqliteDatabase(const SqliteDatabase&) = delete;

  // Runs statements that take no parameters and return nothing needed.
  void exec(const std::string& sql);
  SqliteStatement prepare(std::string_view sql);
  std::int64_t user_version();
  void set_user_version(std::int64_t version);
  std::int64_t changes();

  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement. Parameters are numbered from 1, columns from 0.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;

  SqliteStatement& bind(int index, std::int64_t value);
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, const std::string& value);
  SqliteStatement& bind(int index, std::optional<double> value);  // NULL when empty

  // One step: true while a row is at hand, false when done.
  bool step();
  // Steps to the end of a statement that returns no rows, then resets it.
  void run();
  void reset();

  std::int64_t column_int(int index) const;
  double column_real(int index) const;
  std::optional<double> column_optional_real(int index) const;
  std::string column_text(int index) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Commits at `commit()`, rolls back when left without it.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void commit();

 private:
  SqliteDatabase& db_;
  bool open_ = true;
};

}  // namespace campaign_desk
