#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quill::desktop {

// A refusal of a shell command's arguments, before any work is done.
class ArgsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the argument object of one shell command. Each refusal names the command and the key:
// "invalid args `label` for command `load_window_state`: expected a text".
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // Any JSON value; null when the key is missing.
  json::Value value(std::string_view key) const;
  // An object value (its members are read by the caller).
  const json::Value& object(std::string_view key) const;

  ArgsError refusal(std::string_view key, std::string_view problem) const;

 private:
  std::string command_;
  const json::Value& args_;
};

}  // namespace quill::desktop
