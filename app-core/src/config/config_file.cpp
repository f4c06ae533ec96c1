#include "config/config_file.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/format.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "platform/file_lock.hpp"
#include "secret/secret_store.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kEncryptedPrefix = "enc:v1:";

std::filesystem::path config_lock_path() {
  return default_data_dir() / "config.json.lock";
}

// Held around every read-change-write of config.json, by the threads of this process and by
// any other copy of the program. Reentrant, so that an update's change, or a load that repairs
// the file, may save.
FileMutex g_config_lock(&config_lock_path);

// The last stored credential that could not be decrypted, so that it is reported once and not
// at every load. Guarded by the settings lock.
std::string g_reported_unreadable_credential;

void log_warning(std::string_view message) {
  log_warn("[config] " + std::string(message));
}

// The member of config.json that holds the source's credential.
const char* credential_field(const LibrarySource& source) {
  return source.kind() == LibrarySourceKind::Navidrome ? "library_source.password"
                                                       : "library_source.access_token";
}

// A stored credential that this machine cannot decrypt (another machine id, a copied data
// folder). The user sees an empty credential; the stored text is all that is left of it.
bool is_undecryptable(std::string_view stored) {
  return stored.starts_with(kEncryptedPrefix) && decrypt_secret(stored).empty();
}

// The text config.json holds now as the credential of `source`, when the file holds the same
// source (every other member equal) with a credential this machine cannot decrypt. Saving a
// record that carries no credential keeps that text, so that the credential is not lost before
// the user enters a new one.
std::optional<std::string> undecryptable_stored_credential(const std::filesystem::path& path,
                                                           const LibrarySource& source) {
  const std::optional<std::string> text = read_file(path);
  if (!text) return std::nullopt;
  AppConfig stored;
  try {
    stored = read_stored_app_config(json::without_byte_order_mark(*text)).config;
  } catch (const json::Error&) {
    return std::nullopt;
  }
  if (!stored.library_source) return std::nullopt;
  LibrarySource same = *stored.library_source;
  std::string* credential = same.credential();
  if (credential == nullptr || !is_undecryptable(*credential)) return std::nullopt;
  std::string kept = std::exchange(*credential, std::string());
  if (!(same == source)) return std::nullopt;
  return kept;
}

void save_locked(const AppConfig& config) {
  const std::filesystem::path path = config_file_path();
  std::error_code ignored;
  // A failure shows again, with its cause, when the file is written.
  std::filesystem::create_directories(path.parent_path(), ignored);

  AppConfig stored = config;
  if (LibrarySource* source = stored.library_source ? &*stored.library_source : nullptr) {
    if (std::string* credential = source->credential()) {
      std::optional<std::string> kept;
      if (credential->empty()) kept = undecryptable_stored_credential(path, *source);
      // Throws rather than fall back to the plain text: a credential is never stored in clear.
      *credential = kept ? std::move(*kept) : encrypt_secret(*credential);
    }
  }
  std::string text;
  try {
    text = json::encode_text([&](json::Encoder& e) { encode_app_config(e, stored); },
                             json::Layout::Pretty);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
  try {
    // Readable by its owner only, whatever a user or the umask made of it: it holds the
    // credential.
    write_file_atomically(path, text, 0600, ExistingMode::Reset);
  } catch (const CoreError& error) {
    throw CoreError::io("could not write " + path.string() + ": " + error.what());
  }
}

// Saves a record that loading repaired. Loading never fails, so a failed save is only logged.
void save_repaired(const AppConfig& config) {
  try {
    save_locked(config);
  } catch (const CoreError& error) {
    log_warning(std::string("could not save config.json: ") + error.what());
  }
}

// Keeps a file that cannot be read beside itself, so that the defaults written next do not
// destroy settings a person may still repair by hand.
void keep_unreadable(const std::filesystem::path& path, std::string_view reason) {
  try {
    const std::filesystem::path kept = set_aside_unreadable(path);
    log_warning("config.json cannot be read (" + std::string(reason) + "); kept as " +
                kept.filename().string() + "; using the default settings");
  } catch (const CoreError& error) {
    log_warning("config.json cannot be read (" + std::string(reason) +
                ") and could not be kept aside: " + error.what() + "; using the default settings");
  }
}

// Keeps the file with a library source that cannot be read beside itself, so that the source
// can still be repaired by hand; the other settings stay in use.
void keep_unreadable_source(const std::filesystem::path& path, std::string_view reason) {
  std::string kept = "could not be kept aside";
  try {
    kept = "kept as " + set_aside_unreadable(path).filename().string();
  } catch (const CoreError& error) {
    kept += std::string(": ") + error.what();
  }
  log_warning("the library_source in config.json cannot be read (" + std::string(reason) +
              "); the other settings are kept and the library has no source; the file " + kept);
}

// A decoding error may quote a value found in the file, which could be a misplaced credential;
// the values are left out of the log.
std::string loggable(const json::Error& error) {
  std::string out = json::redact_quoted_values(error.message());
  if (error.has_position()) {
    out += " at line " + std::to_string(error.line()) + " column " + std::to_string(error.column());
  }
  return out;
}

bool has_library_source_member(std::string_view text) {
  try {
    const json::Value value = json::parse(text);
    return value.is_object() && value.find("library_source") != nullptr;
  } catch (const json::Error&) {
    return false;
  }
}

// The settings without their library source, when that member alone does not read: a source
// that the program cannot read (written by hand, or by another version) costs only itself.
// None when the member reads, or the rest does not.
std::optional<StoredAppConfig> without_unreadable_source(std::string_view text,
                                                         std::string& reason) {
  try {
    json::Value value = json::parse(text);
    if (!value.is_object()) return std::nullopt;
    const json::Value* source = value.find("library_source");
    if (source == nullptr || source->is_null()) return std::nullopt;
    try {
      json::decode_value(*source, decode_library_source);
      return std::nullopt;
    } catch (const json::Error& error) {
      reason = json::redact_quoted_values(error.message());
    }
    value.as_object().erase("library_source");
    // Read as the file is, so that a background that cannot be read still costs only itself.
    return read_stored_app_config(json::to_text(value));
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

AppConfig use_defaults(const std::filesystem::path& base) {
  AppConfig config;
  config.data_path = base;
  save_repaired(config);
  return config;
}

// One read of config.json with its repairs, under the settings lock; a repaired record is saved.
// With `adopted`, a record that names no library source and leaves room for one takes that folder.
AppConfig load_locked(const std::filesystem::path* adopted) {
  const std::filesystem::path base = default_data_dir();
  const std::filesystem::path path = base / "config.json";

  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return use_defaults(base);

  const std::optional<std::string> bytes = read_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) {
    keep_unreadable(path, bytes ? "not valid UTF-8" : "read error");
    return use_defaults(base);
  }
  // Some editors save with a byte-order mark; the settings are the same.
  const std::string_view text = json::without_byte_order_mark(*bytes);
  const bool source_member = has_library_source_member(text);
  StoredAppConfig stored;
  bool repaired = false;
  try {
    stored = read_stored_app_config(text);
  } catch (const json::Error& error) {
    std::string reason;
    std::optional<StoredAppConfig> rest = without_unreadable_source(text, reason);
    if (!rest) {
      keep_unreadable(path, loggable(error));
      return use_defaults(base);
    }
    keep_unreadable_source(path, reason);
    stored = std::move(*rest);
    stored.config.last_folder
        .reset();  // the user chose a source: an old folder does not replace it
    repaired = true;
  }
  AppConfig config = std::move(stored.config);

  // A background that cannot be read costs only itself; the file is written without it.
  if (!stored.dropped_backgrounds.empty()) repaired = true;
  for (const std::string& dropped : stored.dropped_backgrounds) {
    log_warning("config.json: left out a background that cannot be read: " +
                json::redact_quoted_values(dropped));
  }
  if (config.library_source) {
    if (std::string* credential = config.library_source->credential()) {
      if (!credential->empty() && !credential->starts_with(kEncryptedPrefix)) repaired = true;
      if (is_undecryptable(*credential) && *credential != g_reported_unreadable_credential) {
        g_reported_unreadable_credential = *credential;
        log_warning(std::string("the stored ") + credential_field(*config.library_source) +
                    " cannot be decrypted on this machine; it is kept as stored until a new "
                    "one is entered");
      }
      *credential = decrypt_secret(*credential);
    }
  }
  if (!config.data_path) {
    config.data_path = base;
    repaired = true;
  }
  if (!config.library_source) {
    std::optional<std::filesystem::path> last_folder = std::exchange(config.last_folder, {});
    if (last_folder) {
      config.library_source = LibrarySource::Folder{std::move(*last_folder)};
      repaired = true;
    }
  }
  // A library_source member, even null, means the user's choice stands.
  if (adopted != nullptr && !source_member && !config.library_source) {
    config.library_source = LibrarySource::Folder{*adopted};
    repaired = true;
  }
  if (repaired) save_repaired(config);
  return config;
}

}  // namespace

std::filesystem::path config_file_path() {
  return default_data_dir() / "config.json";
}

AppConfig load_app_config() {
  const std::lock_guard lock(g_config_lock);
  return load_locked(nullptr);
}

void save_app_config(const AppConfig& config) {
  const std::lock_guard lock(g_config_lock);
  save_locked(config);
}

AppConfig update_app_config(FunctionRef<void(AppConfig&)> change) {
  const std::lock_guard lock(g_config_lock);
  AppConfig config = load_locked(nullptr);
  change(config);
  save_locked(config);
  return config;
}

void adopt_stored_library_folder(const StoredLibraryFolder& stored) {
  if (stored.folder.empty() || stored.scan_count == 0) return;
  const std::filesystem::path folder(stored.folder);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  const std::lock_guard lock(g_config_lock);
  (void)load_locked(&folder);
}

}  // namespace quill::core
