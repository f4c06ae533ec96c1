#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "json/error.hpp"

namespace quill::core {

// The error of every core operation. Only its text matters: it is shown to the user unchanged,
// so each constructor forms the final text once and nothing is added later.
class CoreError : public std::exception {
 public:
  enum class Kind { Io, Json, Other, Jellyfin, Navidrome, Plex, Message, Poisoned, NotInstalled };

  // An operating-system error: "<system message> (os error N)". A code of any other category is
  // an error with a message of its own, which is taken as it is.
  static CoreError io(std::error_code code);
  // Also covers std::filesystem::filesystem_error: the code decides the text, not what(), so the
  // paths that filesystem_error puts into what() stay out of the message.
  static CoreError io(const std::system_error& error);
  // An I/O failure that the file layer words itself.
  static CoreError io(std::string message);
  static CoreError json(const quill::json::Error& error);
  static CoreError other(const std::exception& error);
  // A failure reported by the database: its text as the database words it, kind Other, and
  // the database's result code kept for database_code().
  static CoreError database(int code, std::string text);
  // "<Service> <context>: <source text>". `context` is a fixed text of the program naming the
  // step that failed, such as "list items"; never build it at run time.
  static CoreError jellyfin(const char* context, const std::exception& source);
  static CoreError navidrome(const char* context, const std::exception& source);
  static CoreError plex(const char* context, const std::exception& source);
  static CoreError message(std::string text);
  // A lock broken for good by an operation that failed while holding it ("… lock poisoned"):
  // a fault of the system, never of the request.
  static CoreError poisoned(std::string text);
  // A part of the program that the setup installs is missing: the same refusal whatever the
  // command that needed it.
  static CoreError not_installed(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The database's result code of an error made by database(); 0 for every other error.
  int database_code() const noexcept { return database_code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  CoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  int database_code_ = 0;
};

std::string fmt_core_error(const CoreError& error);

}  // namespace quill::core
