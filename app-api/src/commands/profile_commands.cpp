#include <string>

#include "args/arguments.hpp"
#include "args/read_args.hpp"
#include "commands/arms.hpp"
#include "core_error/core_error.hpp"
#include "profiles/profile_store.hpp"

namespace quill::api::arms {

namespace {

// A profile change whose save failed is the command's failure.
template <class Change>
CommandResult change_profiles(Change&& change) {
  try {
    change();
    return null_answer();
  } catch (const core::CoreError& error) {
    return core_error_to_api_error(error, 500);
  }
}

}  // namespace

ArmOutcome load_profiles(CommandContext&) {
  const core::ProfileStore store = core::load_profile_store();
  return encode_answer([&](json::Encoder& e) { core::encode_profile_store(e, store); });
}

ArmOutcome create_profile(CommandContext& call) {
  auto read = read_args(call.payload, args::kNameArgs);
  if (auto failure = failed(read)) return *failure;
  return change_profiles([&] { core::add_or_activate_profile(std::get<0>(read).name); });
}

ArmOutcome switch_profile(CommandContext& call) {
  auto read = read_args(call.payload, args::kNameArgs);
  if (auto failure = failed(read)) return *failure;
  return change_profiles([&] { core::activate_profile(std::get<0>(read).name); });
}

ArmOutcome delete_profile(CommandContext& call) {
  auto read = read_args(call.payload, args::kNameArgs);
  if (auto failure = failed(read)) return *failure;
  return change_profiles([&] { core::remove_profile(std::get<0>(read).name); });
}

ArmOutcome add_score(CommandContext& call) {
  auto read = read_args(call.payload, args::kAddScoreArgs);
  if (auto failure = failed(read)) return *failure;
  const args::AddScoreArgs& a = std::get<0>(read);
  bool stored = false;
  CommandResult result = change_profiles([&] {
    stored =
        core::record_score(a.song_hash, a.score,
                           a.profile ? std::optional<std::string_view>(*a.profile) : std::nullopt);
  });
  if (is_error(result) || stored) return result;
  // A score nobody can own is refused rather than lost without a word.
  return CommandResult(a.profile ? text_error("profile not found: " + *a.profile, 400)
                                 : text_error("no active profile", 400));
}

}  // namespace quill::api::arms
