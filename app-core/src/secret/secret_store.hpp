#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "blake3/blake3.hpp"

namespace quill::core {

// The seed of last resort, used only when neither the machine id nor a seed file yields one.
// It is a setting: start-up may pass another value to init_secret_key. Credentials written
// under one value can be read only under the same value, so every build keeps this default.
inline constexpr std::string_view kDefaultFallbackSeed = "quillborant-fallback-seed";

// The BLAKE3 key-derivation context of the credential key. Changing it makes every stored
// credential unreadable.
inline constexpr std::string_view kSecretKeyContext = "quillborant 2024 local secret";

// The name of the seed file in the base directory.
inline constexpr std::string_view kSecretSeedFileName = ".secret_seed";

using SecretKey = Blake3Digest;

// The seed from this machine's sources: the machine id, else `.secret_seed` in the base
// directory, else a new random seed written there, else `fallback_seed`. Never fails.
// Any thread; may create the base directory and write the seed file.
std::string load_secret_seed(std::string_view fallback_seed = kDefaultFallbackSeed);

// load_secret_seed with its inputs given: `machine_id` stands for the machine identifier
// (absent when it cannot be read) and `base_dir` for the folder of the seed file.
std::string load_secret_seed_from(const std::optional<std::string>& machine_id,
                                  const std::filesystem::path& base_dir,
                                  std::string_view fallback_seed);

// BLAKE3 derive-key of the seed's bytes under kSecretKeyContext.
SecretKey derive_secret_key(std::string_view seed);

// Fills the process-wide key cell from load_secret_seed(fallback_seed). Runs once per process:
// concurrent first callers wait for the one that runs it, later calls do nothing. Start-up calls
// it first when the fallback seed is configured; otherwise the first encryption or decryption
// that needs the key runs it with the default. Any thread.
void init_secret_key(std::string_view fallback_seed = kDefaultFallbackSeed);

// "" for "", otherwise "enc:v1:" + Base64(nonce ‖ ciphertext ‖ tag) under the process key.
// Throws CoreError when the cipher or the random source fails; never returns the plain text.
// Any thread.
std::string encrypt_secret(std::string_view plain);

// The plain text of an "enc:v1:" text, or "" when it cannot be decrypted (bad Base64, too
// short, another key, altered bytes, not UTF-8). A text without the prefix comes back
// unchanged. Never fails. Any thread.
std::string decrypt_secret(std::string_view stored);

// The same two operations under a given key.
std::string encrypt_secret_with(const SecretKey& key, std::string_view plain);
std::string decrypt_secret_with(const SecretKey& key, std::string_view stored);

}  // namespace quill::core
