/*
 * Wraps the BLAKE3 C library as an incremental hasher, one-shot hashes and key derivation, each
 * running init, update and finalize in that order. Shortened to 32 hex digits, a digest serves as
 * a file hash, and a check recognises texts of that form.
 */
#include "blake3/blake3.hpp"

#include "common/hex_digits.hpp"

namespace quill::core {

Blake3Hasher::Blake3Hasher() {
  blake3_hasher_init(&state_);
}

void Blake3Hasher::update(std::span<const std::byte> bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
}

void Blake3Hasher::update(std::string_view text) {
  blake3_hasher_update(&state_, text.data(), text.size());
}

Blake3Digest Blake3Hasher::finalize() const {
  Blake3Digest out;
  blake3_hasher_finalize(&state_, reinterpret_cast<uint8_t*>(out.data()), out.size());
  return out;
}

void warm_up_blake3() {
  // Finalizing any input dispatches on the CPU's features, which detects them.
  static_cast<void>(blake3_hash(std::string_view("warm-up")));
}

// The result equals that of one hasher fed the same bytes in several updates.
Blake3Digest blake3_hash(std::span<const std::byte> bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

Blake3Digest blake3_hash(std::string_view text) {
  Blake3Hasher hasher;
  hasher.update(text);
  return hasher.finalize();
}

// Works on the library's state directly, because Blake3Hasher starts in regular mode. The context
// must be set before the material is added.
Blake3Digest blake3_derive_key(std::string_view context, std::span<const std::byte> material) {
  blake3_hasher state;
  // The raw form takes a length, so a context is never cut short at an embedded NUL.
  blake3_hasher_init_derive_key_raw(&state, context.data(), context.size());
  blake3_hasher_update(&state, material.data(), material.size());
  Blake3Digest key;
  blake3_hasher_finalize(&state, reinterpret_cast<uint8_t*>(key.data()), key.size());
  return key;
}

std::string hex_prefix_32(const Blake3Digest& digest) {
  // Sixteen bytes at two digits each give the 32 characters that is_file_hash demands.
  return hex_lower(std::span(digest).first<16>());
}

bool is_file_hash(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    // Upper-case digits are refused, so one hash has one spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace quill::core
