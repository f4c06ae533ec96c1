#include <string>

#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "profiles/profile_store.hpp"

namespace quill::api::arms {

// A profile change whose save failed is the command's failure (500 in the command table).

ArmOutcome load_profiles(CommandContext&) {
  const core::ProfileStore store = core::load_profile_store();
  return encode_answer([&](json::Encoder& e) { core::encode_profile_store(e, store); });
}

ArmOutcome create_profile(CommandContext&, args::NameArgs a) {
  // A name the store refuses is the request's fault.
  if (auto refusal = core::profile_name_refusal(a.name))
    return CommandResult(text_error(*refusal, 400));
  core::add_or_activate_profile(a.name);
  return null_answer();
}

ArmOutcome switch_profile(CommandContext&, args::NameArgs a) {
  core::activate_profile(a.name);
  return null_answer();
}

ArmOutcome delete_profile(CommandContext&, args::NameArgs a) {
  core::remove_profile(a.name);
  return null_answer();
}

ArmOutcome add_score(CommandContext&, args::AddScoreArgs a) {
  const bool stored = core::record_score(
      a.song_hash, a.score, a.profile ? std::optional<std::string_view>(*a.profile) : std::nullopt);
  if (stored) return null_answer();
  // A score nobody can own is refused rather than lost without a word.
  return CommandResult(a.profile ? text_error("profile not found: " + *a.profile, 400)
                                 : text_error("no active profile", 400));
}

}  // namespace quill::api::arms
