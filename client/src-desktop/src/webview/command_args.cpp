/*
 * Reads typed values out of a command's argument object. Each getter looks its key up and throws
 * the ArgsError built by refusal when the value does not fit; value alone accepts whatever it
 * finds.
 */
#include "webview/command_args.hpp"

namespace quill::desktop {

// Returns the error instead of throwing it, so the call site shows the throw and callers can
// refuse a value on grounds of their own.
ArgsError CommandArgs::refusal(std::string_view key, std::string_view problem) const {
  return ArgsError("invalid args `" + std::string(key) + "` for command `" + command_ +
                   "`: " + std::string(problem));
}

// A key that is present but null counts as the wrong type, not as missing. An empty text is
// accepted.
std::string CommandArgs::text(std::string_view key) const {
  const json::Value* value = args_.find(key);
  if (value == nullptr) throw refusal(key, "missing required key " + std::string(key));
  if (!value->is_string()) throw refusal(key, "expected a text");
  return value->as_string();
}

bool CommandArgs::boolean(std::string_view key) const {
  const json::Value* value = args_.find(key);
  if (value == nullptr) throw refusal(key, "missing required key " + std::string(key));
  if (!value->is_bool()) throw refusal(key, "expected a boolean");
  return value->as_bool();
}

json::Value CommandArgs::value(std::string_view key) const {
  const json::Value* value = args_.find(key);
  return value != nullptr ? *value : json::Value(nullptr);
}

// The reference points into the argument object given to the constructor, so it is valid only as
// long as that object lives unchanged.
const json::Value& CommandArgs::object(std::string_view key) const {
  const json::Value* value = args_.find(key);
  if (value == nullptr) throw refusal(key, "missing required key " + std::string(key));
  if (!value->is_object()) throw refusal(key, "expected an object");
  return *value;
}

}  // namespace quill::desktop
