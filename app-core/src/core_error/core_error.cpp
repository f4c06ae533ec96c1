/*
 * Turns system, JSON, database and service failures into CoreError values. Each factory settles
 * the kind and the finished text and hands both to the private constructor. The system_error
 * overload passes through the error_code one, and the three service factories share source_text.
 * Texts are copied out of the source exception, so the result does not depend on its lifetime.
 */
#include "core_error/core_error.hpp"

#include <utility>

namespace quill::core {

namespace {

std::string source_text(const char* service, const char* context, const std::exception& source) {
  return std::string(service) + " " + context + ": " + source.what();
}

}  // namespace

CoreError CoreError::io(std::error_code code) {
  const auto& category = code.category();
  // Only these two categories carry operating-system numbers worth showing. On Linux, ENOENT
  // becomes "No such file or directory (os error 2)".
  if (category == std::system_category() || category == std::generic_category()) {
    return CoreError(Kind::Io, code.message() + " (os error " + std::to_string(code.value()) + ")");
  }
  return CoreError(Kind::Io, code.message());
}

CoreError CoreError::io(const std::system_error& error) {
  return io(error.code());
}

CoreError CoreError::io(std::string message) {
  return CoreError(Kind::Io, std::move(message));
}

CoreError CoreError::json(const quill::json::Error& error) {
  return CoreError(Kind::Json, error.what());
}

CoreError CoreError::other(const std::exception& error) {
  return CoreError(Kind::Other, error.what());
}

CoreError CoreError::database(int code, std::string text) {
  // The constructor leaves database_code_ at 0, so the code is set afterwards; no other factory
  // touches it.
  CoreError error(Kind::Other, std::move(text));
  error.database_code_ = code;
  return error;
}

CoreError CoreError::jellyfin(const char* context, const std::exception& source) {
  return CoreError(Kind::Jellyfin, source_text("Jellyfin", context, source));
}

CoreError CoreError::navidrome(const char* context, const std::exception& source) {
  return CoreError(Kind::Navidrome, source_text("Navidrome", context, source));
}

CoreError CoreError::plex(const char* context, const std::exception& source) {
  return CoreError(Kind::Plex, source_text("Plex", context, source));
}

CoreError CoreError::message(std::string text) {
  return CoreError(Kind::Message, std::move(text));
}

CoreError CoreError::poisoned(std::string text) {
  return CoreError(Kind::Poisoned, std::move(text));
}

CoreError CoreError::not_installed(std::string text) {
  return CoreError(Kind::NotInstalled, std::move(text));
}

std::string fmt_core_error(const CoreError& error) {
  return error.what();
}

}  // namespace quill::core
