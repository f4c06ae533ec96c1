#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core_error/core_error.hpp"

namespace quill::core {

// Throws CoreError::database carrying the connection's current error, with SQLite's text ("UNIQUE
// constraint failed: songs.path"). A verdict that the file is damaged is remembered for
// damage_reported.
[[noreturn]] void throw_sqlite_error(sqlite3* db, int code);

// Whether `error` is a statement's verdict on the values it was given: a constraint they break,
// a text too long, a value of the wrong type. Every other failure (the file locked by another
// program, full, damaged or unreadable) says nothing about them, and the same statement may
// succeed once the file can be written.
bool is_row_failure(const CoreError& error) noexcept;

// SQLite's verdict that a file is no database or a damaged one (SQLITE_NOTADB, SQLITE_CORRUPT
// and their extended codes), as opposed to one that cannot be reached.
bool is_damage_code(int code) noexcept;

// Whether a statement of this process failed because the file `file` (its path as SQLite
// names it, sqlite3_db_filename) is damaged. Any thread.
bool damage_reported(std::string_view file);

// One prepared statement. Move-only; finalised on destruction. Column and parameter indexes
// follow SQLite: parameters count from 1, columns from 0.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  void bind_text(int index, std::string_view text);
  // bind_text without SQLite's copy of the text, which must stay as it is until the statement
  // is reset.
  void bind_kept_text(int index, std::string_view text);
  void bind_int64(int index, std::int64_t value);
  void bind_double(int index, double value);
  void bind_bool(int index, bool value) { bind_int64(index, value ? 1 : 0); }
  void bind_null(int index);
  void bind_optional_text(int index, const std::optional<std::string>& text);
  void bind_optional_int64(int index, const std::optional<std::int64_t>& value);

  // True when a row is ready, false when the statement has finished. Throws CoreError.
  bool step();
  // Steps to the end, for statements without rows.
  void run();
  void reset() noexcept;

  bool column_is_null(int column) const;
  std::string column_text(int column) const;
  // The column's text without a copy; valid until the next step or reset.
  std::string_view column_view(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::int64_t column_int64(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  double column_double(int column) const;

  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement borrowed from a connection's cache. Reset and unbound when the borrow ends, so a
// half-read SELECT never keeps a read transaction open after its operation.
class CachedStatement {
 public:
  explicit CachedStatement(Statement& statement) : statement_(&statement) {}
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement* operator->() const noexcept { return statement_; }
  Statement& operator*() const noexcept { return *statement_; }

 private:
  Statement* statement_;
};

// One open SQLite connection with its cache of prepared statements. Move-only; closed on
// destruction. Not thread-safe: the library serialises its use behind the library lock.
class SqliteDb {
 public:
  // Opens `path` (UTF-8 text) read-write, creating the file when `create` is set. Throws
  // CoreError (Other) with SQLite's text for the result code.
  static SqliteDb open(const std::string& path, bool create);

  SqliteDb(SqliteDb&&) noexcept = default;
  SqliteDb& operator=(SqliteDb&&) noexcept = default;
  ~SqliteDb() = default;

  sqlite3* handle() const noexcept { return db_.get(); }

  // Runs a batch of statements separated by semicolons. Throws CoreError.
  void exec(const char* sql);
  // A fresh statement, finalised when the returned object goes.
  Statement prepare(std::string_view sql);
  // A statement kept for reuse, keyed by its text.
  CachedStatement cached(std::string_view sql);

  // True while a transaction is open on the connection.
  bool in_transaction() const noexcept;

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept;
  };
  explicit SqliteDb(sqlite3* db) : db_(db) {}

  // Declared first so that it is destroyed last: statements are finalised before the close.
  std::unique_ptr<sqlite3, Closer> db_;
  // Looked up by the statement's text as given, without a copy of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> cache_;
};

// A write transaction: BEGIN IMMEDIATE on construction, rolled back on destruction unless
// committed or rolled back before. The library has other writers (a second program, a user's
// sqlite3), so the write lock is taken at the start, waiting for it in the connection's busy
// handler. A deferred transaction that reads first would fail at its first write instead, at once
// (SQLite does not wait in the busy handler to turn a read into a write) while another
// connection holds the lock, and once that one has committed because its snapshot is stale.
// Throws CoreError (SQLITE_BUSY) when the lock stays taken for the busy handler's whole wait.
class Transaction {
 public:
  explicit Transaction(SqliteDb& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Throws CoreError. A failed COMMIT is rolled back before the error leaves.
  void commit();
  // Throws the ROLLBACK's own error; skipped when SQLite already ended the transaction.
  void rollback();

 private:
  SqliteDb* db_;
  bool open_ = true;
};

// Runs `fn` in one write transaction (Transaction): commits when it returns, rolls back when it
// throws. When the rollback fails too, its error replaces the first one.
template <class Fn>
auto in_transaction(SqliteDb& db, Fn&& fn) -> decltype(fn()) {
  Transaction transaction(db);
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      transaction.commit();
    } else {
      auto result = fn();
      transaction.commit();
      return result;
    }
  } catch (...) {
    transaction.rollback();
    throw;
  }
}

}  // namespace quill::core
