#include "secret/secret_store.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "platform/machine_id.hpp"
#include "secret/base64.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kPrefix = "enc:v1:";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kSeedBytes = 32;

void log_warning(std::string_view text) {
  log_warn("[secret] " + std::string(text));
}

// --- seed -------------------------------------------------------------------------------------

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The code point that starts at `i` of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  char32_t c = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3f);
  return {c, length};
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode_at(text, begin);
    if (!is_unicode_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    if (!is_unicode_white_space(decode_at(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The trimmed seed file, absent when it is missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_seed_file(const std::filesystem::path& file) {
  std::optional<std::string> bytes = read_file(file);
  if (!bytes) return std::nullopt;
  std::string& text = *bytes;
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view seed = trim_unicode(text);
  std::optional<std::string> result;
  if (!seed.empty()) result.emplace(seed);
  OPENSSL_cleanse(text.data(), text.size());
  return result;
}

// A new random seed stored as the seed file, or the seed another process stored first;
// absent when none can be stored. The file is created exclusively, so that copies starting at
// once end with one seed; only a file that holds no usable seed is replaced. Deciding that from
// an earlier look would replace a seed another copy stored in between.
std::optional<std::string> create_seed_file(const std::filesystem::path& base_dir) {
  std::error_code ec;
  std::filesystem::create_directories(base_dir, ec);
  if (ec) return std::nullopt;
  std::array<unsigned char, kSeedBytes> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
  std::string seed = base64_encode_unpadded(random);
  OPENSSL_cleanse(random.data(), random.size());
  const std::filesystem::path file = base_dir / kSecretSeedFileName;
  // Never visible half-written, and readable by its owner only: a partial seed would change
  // the key of every later run.
  try {
    if (create_file_exclusively(file, seed, 0600)) return seed;
    if (std::optional<std::string> stored = read_seed_file(file)) {
      OPENSSL_cleanse(seed.data(), seed.size());
      return stored;
    }
    write_file_atomically(file, seed, 0600);
    return seed;
  } catch (const CoreError&) {
  }
  OPENSSL_cleanse(seed.data(), seed.size());
  return read_seed_file(file);
}

// --- key cell ---------------------------------------------------------------------------------

struct KeyCell {
  std::once_flag once;
  SecretKey key{};
};

KeyCell& key_cell() {
  static KeyCell cell;
  return cell;
}

const SecretKey& process_key() {
  init_secret_key();
  return key_cell().key;
}

// --- cipher -----------------------------------------------------------------------------------

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* key_bytes(const SecretKey& key) {
  return reinterpret_cast<const unsigned char*>(key.data());
}

// nonce ‖ ciphertext ‖ tag, absent when OpenSSL reports a failure.
std::optional<std::vector<unsigned char>> seal(const SecretKey& key, std::string_view plain) {
  if (plain.size() > static_cast<std::size_t>(INT_MAX) / 2) return std::nullopt;
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = out.data();
  unsigned char* body = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return std::nullopt;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key_bytes(key), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &length,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + length, &final_length) != 1 ||
      static_cast<std::size_t>(length + final_length) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
                          body + plain.size()) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// The plain bytes of nonce ‖ ciphertext ‖ tag, absent when the tag does not verify.
std::optional<std::string> open_sealed(const SecretKey& key,
                                       std::span<const unsigned char> sealed) {
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::span<const unsigned char> nonce = sealed.first(kNonceSize);
  const std::span<const unsigned char> body =
      sealed.subspan(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  std::array<unsigned char, kTagSize> tag{};
  std::copy(sealed.end() - kTagSize, sealed.end(), tag.begin());

  std::string plain(body.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key_bytes(key),
                         nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                        body.data(), static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length,
                          &final_length) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

std::string encrypt_impl(const SecretKey& key, std::string_view plain) {
  std::optional<std::vector<unsigned char>> sealed = seal(key, plain);
  // Storing the credential as plain text instead would leak it into config.json.
  if (!sealed) throw CoreError::message("could not encrypt the credential");
  std::string text(kPrefix);
  text += base64_encode_unpadded(*sealed);
  return text;
}

// `get_key` runs only once the input has passed every check that needs no key, so a process
// that only meets plain or malformed texts never derives one.
template <class GetKey>
std::string decrypt_impl(std::string_view stored, GetKey&& get_key) {
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  std::optional<std::vector<unsigned char>> sealed =
      base64_decode_unpadded(stored.substr(kPrefix.size()));
  if (!sealed || sealed->size() < kNonceSize) return {};
  std::optional<std::string> plain = open_sealed(get_key(), *sealed);
  if (!plain) return {};
  if (!is_valid_utf8(*plain)) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return {};
  }
  return std::move(*plain);
}

}  // namespace

std::string load_secret_seed_from(const std::optional<std::string>& machine_id,
                                  const std::filesystem::path& base_dir,
                                  std::string_view fallback_seed) {
  if (machine_id && !machine_id->empty()) return *machine_id;
  const std::filesystem::path file = base_dir / kSecretSeedFileName;
  if (auto seed = read_seed_file(file)) return std::move(*seed);
  if (auto seed = create_seed_file(base_dir)) return std::move(*seed);
  log_warning(
      "no machine id and no usable seed file; stored credentials are protected by the "
      "configured fallback seed only");
  return std::string(fallback_seed);
}

std::string load_secret_seed(std::string_view fallback_seed) {
  return load_secret_seed_from(machine_id(), default_data_dir(), fallback_seed);
}

SecretKey derive_secret_key(std::string_view seed) {
  return blake3_derive_key(kSecretKeyContext, std::as_bytes(std::span(seed.data(), seed.size())));
}

void init_secret_key(std::string_view fallback_seed) {
  KeyCell& cell = key_cell();
  std::call_once(cell.once, [&] {
    std::string seed = load_secret_seed(fallback_seed);
    cell.key = derive_secret_key(seed);
    OPENSSL_cleanse(seed.data(), seed.size());
  });
}

std::string encrypt_secret(std::string_view plain) {
  if (plain.empty()) return {};
  return encrypt_impl(process_key(), plain);
}

std::string decrypt_secret(std::string_view stored) {
  return decrypt_impl(stored, []() -> const SecretKey& { return process_key(); });
}

std::string encrypt_secret_with(const SecretKey& key, std::string_view plain) {
  if (plain.empty()) return {};
  return encrypt_impl(key, plain);
}

std::string decrypt_secret_with(const SecretKey& key, std::string_view stored) {
  return decrypt_impl(stored, [&key]() -> const SecretKey& { return key; });
}

}  // namespace quill::core
