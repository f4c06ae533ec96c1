#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decoder.hpp"
#include "json/writer.hpp"

namespace quill::core {

// One stored performance.
struct ScoreRecord {
  std::string profile;    // name of the profile that sang
  std::string song_hash;  // kept as the caller gave it
  std::uint32_t score = 0;
  std::uint64_t played_at = 0;  // whole seconds since 1970-01-01 00:00:00 UTC

  friend bool operator==(const ScoreRecord&, const ScoreRecord&) = default;
};

// All profiles and scores. A profile is its name, compared byte for byte; any text is a name.
// The operations below keep `profiles` free of duplicates and `active` inside it; reading
// enforces neither.
struct ProfileStore {
  std::optional<std::string> active;
  std::vector<std::string> profiles;  // in order of creation
  std::vector<ScoreRecord> scores;    // oldest first

  friend bool operator==(const ProfileStore&, const ProfileStore&) = default;
};

// Keys active (null when none), profiles, scores (each with the keys profile, song_hash, score
// and played_at, every one required). Reading: `active` may be null or absent,
// `profiles` is required, absent `scores` is empty; the array form is the active name and the
// profile list, optionally followed by the score list.
void encode_profile_store(json::Encoder& e, const ProfileStore& store);
ProfileStore decode_profile_store(json::Decoder& d);

// profiles.json in the data directory. Every function below may be called from any thread;
// each holds the process-wide profiles lock for its whole read, change and write, so changes
// made at the same time are all kept.
//
// A profiles.json that cannot be read (bad UTF-8, bad JSON, a wrong shape) is renamed to
// profiles.json.unreadable-<unix time> and logged, and the empty store is used in its place;
// nothing of it is ever written over.

// The stored profiles; the empty store when there is no file or it cannot be read. Never throws.
ProfileStore load_profile_store();

// Writes the whole store pretty-printed, replacing profiles.json atomically. Throws CoreError
// when it cannot be written.
void save_profile_store(const ProfileStore& store);

// The changing operations load the current store, change it and save it. They throw
// CoreError when the save fails, or when an unreadable profiles.json cannot be set aside.

// The longest name a new profile may have, in characters: a name is shown in lists and stored
// with every score.
inline constexpr std::size_t kMaxProfileNameChars = 64;
// "a profile name may have at most 64 characters" when `name` is longer than that; none when
// it may be a profile's name.
std::optional<std::string> profile_name_refusal(std::string_view name);

// Adds the profile if it is new and makes it active. Throws CoreError with
// profile_name_refusal's text for a name that is too long.
void add_or_activate_profile(std::string_view name);
// Removes the profile and all its scores; when it was active, the first remaining profile
// becomes active. Saves even when the name is unknown.
void remove_profile(std::string_view name);
// Makes a listed profile active; an unknown name changes nothing and writes nothing.
void activate_profile(std::string_view name);
// Appends a score, stamped with the current time, for `profile` or, when none is given, the
// active profile, and gives true. Stores nothing and gives false when that profile is not
// listed or there is none.
bool record_score(std::string_view song_hash, std::uint32_t score,
                  std::optional<std::string_view> profile = std::nullopt);

}  // namespace quill::core
