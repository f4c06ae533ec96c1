/*
 * Wraps SQLite's C interface so that handles are released by destructors and failing calls become
 * CoreError. SqliteDb opens the connection and hands out statements, either fresh or from a cache
 * keyed by their text; a statement is then bound, stepped and read. Transaction brackets writes
 * and undoes them unless they are committed. Damage found while preparing, binding, stepping or
 * running a batch is noted in a process-wide set, guarded by a mutex, before the error is thrown.
 */
#include "library_db/store/sqlite.hpp"

#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "core_error/core_error.hpp"

namespace quill::core {

namespace {

// The files SQLite called damaged in this process. Never destroyed: statements of detached
// threads may fail while the process exits.
struct DamageReports {
  std::mutex mutex;
  // The transparent comparison lets damage_reported look up a string_view without building a
  // string.
  std::set<std::string, std::less<>> files;
};

DamageReports& damage_reports() {
  static DamageReports* const reports = new DamageReports();
  return *reports;
}

void remember_damage(sqlite3* db, int code) {
  if (db == nullptr || !is_damage_code(code)) return;
  const char* file = sqlite3_db_filename(db, "main");
  DamageReports& reports = damage_reports();
  const std::lock_guard lock(reports.mutex);
  reports.files.emplace(file != nullptr ? file : "");
}

}  // namespace

bool is_damage_code(int code) noexcept {
  // An extended result code keeps its primary code in the low byte: SQLITE_CORRUPT_INDEX, 779, is
  // 11 + 3 * 256, and masking gives 11, SQLITE_CORRUPT.
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool is_row_failure(const CoreError& error) noexcept {
  switch (error.database_code() & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
      return true;
    default:
      return false;
  }
}

bool damage_reported(std::string_view file) {
  DamageReports& reports = damage_reports();
  const std::lock_guard lock(reports.mutex);
  return reports.files.contains(file);
}

void throw_sqlite_error(sqlite3* db, int code) {
  remember_damage(db, code);
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw CoreError::database(code, text != nullptr ? text : "unknown database error");
}

namespace {

void check_bind(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw_sqlite_error(db, rc);
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalised before its pointer is overwritten, or it would leak
    // and keep the connection from closing. Without the self-assignment test this would finalise
    // the very statement to be kept.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

void Statement::bind_text(int index, std::string_view text) {
  // SQLite takes the length as int; longer texts cannot be bound at all.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw CoreError::database(SQLITE_TOOBIG, "string or blob too big");
  }
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go at
  // once.
  check_bind(db_, sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                    SQLITE_TRANSIENT));
}

void Statement::bind_kept_text(int index, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw CoreError::database(SQLITE_TOOBIG, "string or blob too big");
  }
  check_bind(db_, sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                    SQLITE_STATIC));
}

void Statement::bind_int64(int index, std::int64_t value) {
  check_bind(db_, sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind_double(int index, double value) {
  check_bind(db_, sqlite3_bind_double(stmt_, index, value));
}

void Statement::bind_null(int index) {
  check_bind(db_, sqlite3_bind_null(stmt_, index));
}

void Statement::bind_optional_text(int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(index, *text);
  } else {
    bind_null(index);
  }
}

void Statement::bind_optional_int64(int index, const std::optional<std::int64_t>& value) {
  if (value) {
    bind_int64(index, *value);
  } else {
    bind_null(index);
  }
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error text; reset so the statement can be used again.
  const std::string text = sqlite3_errmsg(db_);
  // The message was copied first because SQLite owns that buffer and later calls on the connection
  // may overwrite it.
  sqlite3_reset(stmt_);
  remember_damage(db_, rc);
  throw CoreError::database(rc, text);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() noexcept {
  // sqlite3_clear_bindings does not accept a null statement, which a default-constructed or
  // moved-from Statement holds.
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  // A reset alone keeps the bound values; clearing them stops the next user of a cached statement
  // from inheriting them.
  sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // Asked after sqlite3_column_text, which may convert the value, so that the size is that of the
  // UTF-8 text. Using the size also keeps text with embedded zero bytes whole.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string_view Statement::column_view(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  // Tells NULL from empty text, which column_text returns alike. The type is read first because
  // SQLite leaves it undefined once a read has converted the value.
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

double Statement::column_double(int column) const {
  return sqlite3_column_double(stmt_, column);
}

CachedStatement::~CachedStatement() {
  statement_->reset();
}

void SqliteDb::Closer::operator()(sqlite3* db) const noexcept {
  // sqlite3_close refuses while statements are unfinalised and leaves the connection open, so
  // statements from prepare must go before their SqliteDb.
  sqlite3_close(db);
}

SqliteDb SqliteDb::open(const std::string& path, bool create) {
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_NOMUTEX leaves the connection without SQLite's own lock, so callers must serialise
  // its use.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // A handle comes back even on failure; it must be closed all the same.
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    throw CoreError::database(rc, sqlite3_errstr(rc));
  }
  return db;
}

void SqliteDb::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return;
  const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  // The message is allocated by SQLite and has to be freed here, after the copy and before the
  // throw.
  sqlite3_free(message);
  remember_damage(db_.get(), rc);
  throw CoreError::database(rc, text);
}

Statement SqliteDb::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) throw_sqlite_error(db_.get(), rc);
  return Statement(db_.get(), stmt);
}

// Compiles a text on its first use and lends the same statement from then on. Two borrows of one
// text at the same time would share bindings and position, and the first to end would reset the
// other. Entries stay as long as the connection, so texts that vary from call to call suit prepare
// better.
CachedStatement SqliteDb::cached(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) throw_sqlite_error(db_.get(), rc);
    found = cache_.emplace(std::string(sql), Statement(db_.get(), stmt)).first;
  }
  // References into an unordered_map survive later insertions, so this borrow stays valid while
  // other texts are added.
  return CachedStatement(found->second);
}

bool SqliteDb::in_transaction() const noexcept {
  // Autocommit is off from BEGIN until the transaction ends, including when SQLite ends it by
  // itself after an error.
  return sqlite3_get_autocommit(db_.get()) == 0;
}

Transaction::Transaction(SqliteDb& db) : db_(&db) {
  // If this throws, the object was never constructed and its destructor does not run, so there is
  // nothing to roll back.
  db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!open_) return;
  // Calls sqlite3_exec directly and ignores its result, because SqliteDb::exec could throw out of
  // the destructor.
  if (db_->in_transaction()) sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  try {
    db_->exec("COMMIT");
    // Cleared only after COMMIT succeeded, so that the rollback below still finds the transaction
    // open when it fails.
    open_ = false;
  } catch (...) {
    // A COMMIT that fails may leave the transaction open; it must not stay open.
    rollback();
    throw;
  }
}

void Transaction::rollback() {
  if (!open_) return;
  // Cleared before the ROLLBACK runs, so a failing one is not tried again by the destructor. After
  // a failed commit, the second rollback call made by in_transaction's handler returns at once and
  // the COMMIT's error goes on.
  open_ = false;
  // SQLite ends the transaction by itself after some errors; a ROLLBACK then would only add
  // "no transaction is active" in place of the real cause.
  if (!db_->in_transaction()) return;
  db_->exec("ROLLBACK");
}

}  // namespace quill::core
