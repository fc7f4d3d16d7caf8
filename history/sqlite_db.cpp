/*
 * Wraps SQLite's C interface in owning objects: a connection, the statements prepared on it, and a
 * transaction that works through the connection's exec. Failures to open, prepare, bind, step or
 * exec are thrown as SqliteError. A statement is bound, stepped and read, then reset before new
 * values are bound, because SQLite refuses to bind in the middle of a run. A transaction holds a
 * reference to its database, which must outlive it.
 */
#include "history/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace campaign_desk {
namespace {

[[noreturn]] void fail(sqlite3* db, int code, std::string_view what) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqliteError(fmt::format("{}: {}", what, message), code);
}

void check(sqlite3* db, int code, std::string_view what) {
  if (code != SQLITE_OK) fail(db, code, what);
}

// SQLite creates a new file with the process's umask; history is private.
void create_private_file(const std::filesystem::path& file) {
  // O_EXCL leaves an existing file and its mode alone. The result is not reported here, as the
  // SQLite open that follows gives the error if the file cannot be used.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

SqliteError::SqliteError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}

bool SqliteError::busy() const {
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  const int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file, Mode mode, int busy_timeout_ms) {
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::kReadOnly) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // Has to come before the open, which would otherwise create the file itself.
    create_private_file(file);
  }
  const int code = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle. Its message is copied before the close frees
    // it, and the close is done here because the destructor does not run when a constructor
    // throws.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(fmt::format("cannot open {}: {}", file.string(), message), code);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

// The v2 close puts off the real close until the remaining statements are finalized, and does
// nothing for the null handle of a moved-from object.
SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(db_); }

void SqliteDatabase::exec(const std::string& sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    // SQLite allocated the message, so it is copied and then freed before the throw.
    const std::string text = message ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw SqliteError(text, code);
  }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) { return SqliteStatement(db_, sql); }

std::int64_t SqliteDatabase::user_version() {
  auto statement = prepare("PRAGMA user_version");
  statement.step();
  return statement.column_int(0);
}

void SqliteDatabase::set_user_version(std::int64_t version) {
  exec(fmt::format("PRAGMA user_version = {}", version));
}

std::int64_t SqliteDatabase::changes() { return sqlite3_changes64(db_); }

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed because a string_view need not end in a null. Only the first statement in
  // the text is compiled.
  check(db_, sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &statement_, nullptr),
        "prepare");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), statement_(other.statement_) {
  // Leaves the moved-from destructor nothing to finalize.
  other.statement_ = nullptr;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  check(db_, sqlite3_bind_int64(statement_, index, value), "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
  check(db_, sqlite3_bind_double(statement_, index, value), "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before the step.
  check(db_, sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
        "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<double> value) {
  if (value) return bind(index, *value);
  check(db_, sqlite3_bind_null(statement_, index), "bind");
  return *this;
}

bool SqliteStatement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  sqlite3_reset(statement_);  // so the statement can run again after the failure
  fail(db_, code, "step");
}

void SqliteStatement::run() {
  while (step()) {
  }
  reset();
}

// sqlite3_reset alone keeps the bindings; clearing them makes a parameter that is not bound again
// NULL instead of its old value.
void SqliteStatement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::int64_t SqliteStatement::column_int(int index) const { return sqlite3_column_int64(statement_, index); }
double SqliteStatement::column_real(int index) const { return sqlite3_column_double(statement_, index); }

std::optional<double> SqliteStatement::column_optional_real(int index) const {
  if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(statement_, index);
}

std::string SqliteStatement::column_text(int index) const {
  const auto* text = sqlite3_column_text(statement_, index);
  // NULL becomes an empty string. The byte count is asked for after the text, since reading the
  // text may convert the value.
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

// IMMEDIATE takes the write lock at once, so a busy database fails here and not halfway through
// the writes.
SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (...) {
    // A failed rollback leaves SQLite to roll back when the connection closes.
  }
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
  open_ = false;
}

}  // namespace campaign_desk
