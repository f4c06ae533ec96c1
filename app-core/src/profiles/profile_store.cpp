#include "profiles/profile_store.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "platform/file_lock.hpp"

namespace quill::core {

namespace {

namespace fs = std::filesystem;

using P = json::Presence;

constexpr auto kScore =
    json::record("ScoreRecord",  //
                 json::field("profile", P::Required, &ScoreRecord::profile),
                 json::field("song_hash", P::Required, &ScoreRecord::song_hash),
                 json::field("score", P::Required, &ScoreRecord::score),
                 json::field("played_at", P::Required, &ScoreRecord::played_at));

constexpr auto kStore =
    json::record("ProfileStore",  //
                 json::field("active", P::Optional, &ProfileStore::active),
                 json::field("profiles", P::Required, &ProfileStore::profiles),
                 json::field("scores", P::Defaulted, &ProfileStore::scores, kScore));

}  // namespace

void encode_profile_store(json::Encoder& e, const ProfileStore& store) {
  kStore.write(e, store);
}

ProfileStore decode_profile_store(json::Decoder& d) {
  return kStore.read(d);
}

namespace {

fs::path profiles_path() {
  return data_dir() / "profiles.json";
}

fs::path profiles_lock_path() {
  return data_dir() / "profiles.json.lock";
}

// Held across every read-change-write of profiles.json, so that two commands finishing at the
// same moment (the scores of several singers), in this process or in another copy of the
// program, cannot both start from the same old store.
FileMutex& profiles_mutex() {
  static FileMutex mutex(&profiles_lock_path);
  return mutex;
}

void log_profiles(const std::string& text) {
  log_warn("[profiles] " + text);
}

// Moves an unreadable store out of the way, so that the next save cannot destroy what the user
// may still want to recover. Returns the error text when it stays where it is.
std::optional<std::string> set_aside(const fs::path& file, const std::string& reason) {
  try {
    const fs::path kept = set_aside_unreadable(file);
    log_profiles(file.filename().string() + " cannot be read (" + reason + "); kept as " +
                 kept.string() + ", continuing with no profiles");
    return std::nullopt;
  } catch (const CoreError& error) {
    log_profiles(file.filename().string() + " cannot be read (" + reason +
                 ") and could not be set aside: " + error.what());
    return error.what();
  }
}

struct Loaded {
  ProfileStore store;
  // Set when an unreadable file is still in place; writing over it would lose it.
  std::optional<std::string> unreadable_in_place;
};

// Requires the profiles lock.
Loaded load_locked(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};

  std::string reason;
  const std::optional<std::string> bytes = read_file(file);
  const std::string text = bytes.value_or(std::string());
  if (!bytes) {
    reason = "read failed";
  } else if (!is_valid_utf8(text)) {
    reason = "invalid UTF-8";
  } else {
    try {
      return {json::decode_text(text, decode_profile_store), std::nullopt};
    } catch (const json::Error& e) {
      reason = e.what();
    }
  }
  return {ProfileStore{}, set_aside(file, reason)};
}

// Requires the profiles lock. The store goes to a temporary file beside the target, which then
// replaces it, so that a crash or a full disk never leaves half a file behind.
void save_locked(const fs::path& file, const ProfileStore& store) {
  const std::string text = json::encode_text(
      [&](json::Encoder& e) { encode_profile_store(e, store); }, json::Layout::Pretty);
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);  // the write below reports what matters
  try {
    write_file_atomically(file, text);
  } catch (const CoreError& error) {
    throw CoreError::io("could not write " + file.string() + ": " + error.what());
  }
}

// One read-change-write under the lock; `change` returns whether the store must be saved.
template <class Change>
bool change_store(Change change) {
  const std::lock_guard lock(profiles_mutex());
  const fs::path file = profiles_path();
  Loaded loaded = load_locked(file);
  if (!change(loaded.store)) return false;
  if (loaded.unreadable_in_place) {
    throw CoreError::io("profiles.json cannot be read and could not be set aside: " +
                        *loaded.unreadable_in_place);
  }
  save_locked(file, loaded.store);
  return true;
}

bool is_listed(const ProfileStore& store, std::string_view name) {
  return std::find(store.profiles.begin(), store.profiles.end(), name) != store.profiles.end();
}

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

ProfileStore load_profile_store() {
  // Only reads: the file is replaced whole, so no other process's lock is needed.
  const std::lock_guard lock(profiles_mutex().in_process());
  return load_locked(profiles_path()).store;
}

void save_profile_store(const ProfileStore& store) {
  const std::lock_guard lock(profiles_mutex());
  save_locked(profiles_path(), store);
}

std::optional<std::string> profile_name_refusal(std::string_view name) {
  // Characters of the UTF-8 text: every byte but the continuation bytes starts one.
  std::size_t characters = 0;
  for (const char c : name) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  if (characters <= kMaxProfileNameChars) return std::nullopt;
  return "a profile name may have at most " + std::to_string(kMaxProfileNameChars) + " characters";
}

void add_or_activate_profile(std::string_view name) {
  if (auto refusal = profile_name_refusal(name)) throw CoreError::message(std::move(*refusal));
  change_store([&](ProfileStore& store) {
    if (!is_listed(store, name)) store.profiles.emplace_back(name);
    store.active = std::string(name);
    return true;
  });
}

void remove_profile(std::string_view name) {
  change_store([&](ProfileStore& store) {
    std::erase(store.profiles, name);
    std::erase_if(store.scores, [&](const ScoreRecord& r) { return r.profile == name; });
    if (store.active == name) {
      store.active = store.profiles.empty() ? std::nullopt
                                            : std::optional<std::string>(store.profiles.front());
    }
    return true;
  });
}

void activate_profile(std::string_view name) {
  change_store([&](ProfileStore& store) {
    if (!is_listed(store, name)) return false;
    store.active = std::string(name);
    return true;
  });
}

bool record_score(std::string_view song_hash, std::uint32_t score,
                  std::optional<std::string_view> profile) {
  return change_store([&](ProfileStore& store) {
    // A given profile is used as it is, with no fall-back to the active one.
    const std::optional<std::string> singer =
        profile ? std::optional<std::string>(*profile) : store.active;
    if (!singer || !is_listed(store, *singer)) return false;
    store.scores.push_back(ScoreRecord{*singer, std::string(song_hash), score, unix_seconds_now()});
    return true;
  });
}

}  // namespace quill::core
