/*
 * Pins how secrets are sealed into printable credentials and where the seed of their key comes
 * from. A credential is `enc:v1:` followed by unpadded Base64 of nonce, ciphertext and tag, and
 * the helpers take that form apart and rebuild it so that single bytes can be altered. The
 * credential tests pass in a key derived from a fixed seed, except the last one, which goes
 * through the process-wide key. The seed tests work in temporary folders and follow the order of
 * sources: machine id, stored seed file, newly written seed file, fallback text.
 */
#include "secret/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "secret/base64.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// The function-local static derives the key on the first call and hands out the same object
// afterwards, so the 2000-round nonce test does not pay for the derivation each time.
const SecretKey& key_a() {
  static const SecretKey key = derive_secret_key("seed-a");
  return key;
}

// A file that cannot be opened reads as empty text, so comparing with "" does not prove that the
// file exists.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, std::string_view content) {
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // the code under test looks for it. Parent folders are not created.
  std::ofstream(file, std::ios::binary) << content;
}

// The byte string behind a credential text.
std::vector<unsigned char> sealed_bytes(const std::string& credential) {
  // 7 is the length of `enc:v1:`. The decoder gets only the part behind it, and `substr` throws
  // for a text shorter than that.
  auto bytes = base64_decode_unpadded(std::string_view(credential).substr(7));
  // EXPECT, because ASSERT returns without a value and would not compile in a function that
  // returns one.
  EXPECT_TRUE(bytes);
  return bytes.value_or(std::vector<unsigned char>{});
}

// Inverse of `sealed_bytes`. It checks nothing, so truncated or altered bytes can be wrapped as a
// well-formed credential.
std::string credential_of(const std::vector<unsigned char>& bytes) {
  return "enc:v1:" + base64_encode_unpadded(bytes);
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

TEST(SecretStore, RoundTripsAndHasTheCredentialShape) {
  const std::string cases[] = {
      "x",
      "plex-token-0123456789",
      "pässwörd ключ 秘密 🎤",
      std::string(1000, 'z'),
  };
  for (const std::string& plain : cases) {
    SCOPED_TRACE(plain.substr(0, 30));
    const std::string stored = encrypt_secret_with(key_a(), plain);
    ASSERT_TRUE(stored.starts_with("enc:v1:"));
    const std::string body = stored.substr(7);
    EXPECT_TRUE(std::all_of(body.begin(), body.end(), is_base64_char)) << stored;
    // 12 nonce bytes + text + 16 tag bytes, Base64 without padding.
    EXPECT_EQ(stored.size(), 7 + (4 * (28 + plain.size()) + 2) / 3);
    EXPECT_EQ(decrypt_secret_with(key_a(), stored), plain);
  }
  // One byte of text gives 12 + 1 + 16 = 29 bytes, (4 * 29 + 2) / 3 = 39 Base64 characters, and 46
  // with the prefix.
  EXPECT_EQ(encrypt_secret_with(key_a(), "x").size(), 46u);
}

TEST(SecretStore, EmptyTextStaysEmpty) {
  EXPECT_EQ(encrypt_secret_with(key_a(), ""), "");
  EXPECT_EQ(decrypt_secret_with(key_a(), ""), "");
}

TEST(SecretStore, EveryEncryptionTakesAFreshNonce) {
  // Sets drop duplicates, so a size of 2000 at the end means that no nonce and no credential
  // occurred twice, although key and text stay the same.
  std::set<std::vector<unsigned char>> nonces;
  std::set<std::string> texts;
  for (int i = 0; i < 2000; ++i) {
    const std::string stored = encrypt_secret_with(key_a(), "same text");
    const auto bytes = sealed_bytes(stored);
    nonces.emplace(bytes.begin(), bytes.begin() + 12);
    texts.insert(stored);
    ASSERT_EQ(decrypt_secret_with(key_a(), stored), "same text");
  }
  EXPECT_EQ(nonces.size(), 2000u);
  EXPECT_EQ(texts.size(), 2000u);
}

TEST(SecretStore, TextsWithoutThePrefixComeBackUnchanged) {
  // Near misses of the prefix: cut short, in upper case, with another version, or behind a blank.
  // The match is exact, and whatever fails it counts as unencrypted text.
  const char* cases[] = {
      "plain-token-typed-by-hand",
      "e",
      "enc",
      "enc:v1",
      "ENC:V1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      "enc:v2:AAAAAAAAAAAAAAAA",
      " enc:v1:AAAAAAAAAAAAAAAA",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decrypt_secret_with(key_a(), text), text);
  }
}

TEST(SecretStore, BadCredentialTextsDecryptToEmpty) {
  const std::string good = encrypt_secret_with(key_a(), "hunter2-token");
  const std::vector<unsigned char> bytes = sealed_bytes(good);  // 12 + 13 + 16 bytes
  // Flipping the lowest bit changes one byte and keeps the length. With 41 bytes, index 0 and 11
  // are the ends of the nonce, 12 is the first ciphertext byte and 40 the last tag byte.
  const auto flipped = [&](std::size_t index) {
    auto copy = bytes;
    copy[index] ^= 0x01;
    return credential_of(copy);
  };
  // 27 is one byte less than nonce and tag need together (12 + 16), so such a credential cannot
  // hold even an empty text. `n` must not exceed the 41 bytes available.
  const auto first = [&](std::size_t n) {
    return credential_of(std::vector<unsigned char>(bytes.begin(), bytes.begin() + n));
  };
  // Encryption accepts bytes that are not UTF-8. This credential is intact, and it is decryption
  // that turns its content away.
  const std::string not_utf8 = encrypt_secret_with(key_a(), "\xff\xfe-bytes");

  // The string edits cut at position 20, which is 13 characters into the Base64 body, so the
  // prefix stays whole and the body is what gets refused.
  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"prefix alone", "enc:v1:"},
      {"11 bytes", first(11)},
      {"12 bytes, nonce only", first(12)},
      {"27 bytes, tag cut short", first(27)},
      {"nonce byte changed", flipped(0)},
      {"nonce last byte changed", flipped(11)},
      {"ciphertext byte changed", flipped(12)},
      {"tag byte changed", flipped(bytes.size() - 1)},
      {"byte dropped", credential_of({bytes.begin(), bytes.end() - 1})},
      {"byte added", credential_of([&] {
         auto b = bytes;
         b.push_back(0);
         return b;
       }())},
      {"padding added", good + "="},
      {"line break inside", good.substr(0, 20) + "\n" + good.substr(20)},
      {"line break at the end", good + "\n"},
      {"character outside the alphabet", good.substr(0, 20) + "-" + good.substr(21)},
      {"another seed", encrypt_secret_with(derive_secret_key("seed-b"), "hunter2-token")},
      {"plain bytes not UTF-8", not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decrypt_secret_with(key_a(), c.stored), "");
  }
  // The untouched text still opens, so the rows above fail for their own reason.
  EXPECT_EQ(decrypt_secret_with(key_a(), good), "hunter2-token");
}

TEST(SecretSeed, MachineIdWinsAndTheSeedFileIsLeftAlone) {
  test::TempDir dir;
  write_file(dir / ".secret_seed", "file-seed");
  EXPECT_EQ(load_secret_seed_from("machine-1234", dir.path(), "fallback"), "machine-1234");
  EXPECT_EQ(read_file(dir / ".secret_seed"), "file-seed");

  test::TempDir empty;
  // With a machine id the base folder is not needed, so a missing one is not created either.
  EXPECT_EQ(load_secret_seed_from("machine-1234", empty / "base", "fallback"), "machine-1234");
  EXPECT_FALSE(fs::exists(empty / "base"));
}

TEST(SecretSeed, SeedFileIsTrimmed) {
  // The no-break space literal is split before "bare-seed" because a hex escape takes in all hex
  // digits that follow, and `b` and `a` are hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {"bare-seed", "bare-seed"},
      {"  bare-seed \r\n", "bare-seed"},
      {"\t\xc2\xa0"
       "bare-seed\xe3\x80\x80\n",
       "bare-seed"},  // no-break and ideographic space
      {"inner blank seed", "inner blank seed"},
  };
  for (const auto& [content, seed] : cases) {
    SCOPED_TRACE(content);
    test::TempDir dir;
    write_file(dir / ".secret_seed", content);
    EXPECT_EQ(load_secret_seed_from(std::nullopt, dir.path(), "fallback"), seed);
    // Trimming applies to the returned seed only; the file keeps its blanks.
    EXPECT_EQ(read_file(dir / ".secret_seed"), content);
  }
}

TEST(SecretSeed, NewSeedFileIsPrivateAndReusedByTheNextRun) {
  test::TempDir dir;
  const fs::path base = dir / "a" / "b" / ".quillborant";
  const std::string seed = load_secret_seed_from(std::nullopt, base, "fallback");
  // 43 characters is what 32 bytes take in unpadded Base64: (4 * 32 + 2) / 3 = 43.
  EXPECT_EQ(seed.size(), 43u);
  EXPECT_TRUE(std::all_of(seed.begin(), seed.end(), is_base64_char));
  EXPECT_EQ(read_file(base / ".secret_seed"), seed);
  struct stat st {};
  ASSERT_EQ(::stat((base / ".secret_seed").c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);

  // The second call stands for the next start of the program. If it made a new seed, credentials
  // stored earlier could no longer be opened.
  EXPECT_EQ(load_secret_seed_from(std::nullopt, base, "fallback"), seed);
  const std::string stored = encrypt_secret_with(derive_secret_key(seed), "token");
  EXPECT_EQ(decrypt_secret_with(derive_secret_key(read_file(base / ".secret_seed")), stored),
            "token");
}

TEST(SecretSeed, CopiesStartingAtOnceEndWithOneSeed) {
  constexpr int kCopies = 6;
  for (int round = 0; round < 30; ++round) {
    test::TempDir dir;
    std::barrier start(kCopies);
    // Sized before the threads start, so each thread writes its own element and nothing is
    // reallocated under it.
    std::vector<std::string> seeds(kCopies);
    {
      // The inner block ends the life of the `jthread` objects, which joins them. Only then may
      // `seeds` be read.
      std::vector<std::jthread> copies;
      for (int c = 0; c < kCopies; ++c) {
        copies.emplace_back([&, c] {
          // The barrier releases all six at once, so they compete to create the same file. The
          // losers must return the winner's seed, not their own.
          start.arrive_and_wait();
          seeds[c] = load_secret_seed_from(std::nullopt, dir.path(), "fallback");
        });
      }
    }
    ASSERT_EQ(std::set<std::string>(seeds.begin(), seeds.end()).size(), 1u) << "round " << round;
    EXPECT_EQ(seeds[0].size(), 43u);
    EXPECT_EQ(read_file(dir / ".secret_seed"), seeds[0]);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(SecretSeed, UnusableSeedFileIsReplaced) {
  // Empty, blank after trimming, and not UTF-8: each counts as having no seed, and a new one is
  // written over it.
  const char* cases[] = {"", " \n\t", "\xff\xfe not utf-8"};
  for (const char* content : cases) {
    SCOPED_TRACE(content);
    test::TempDir dir;
    write_file(dir / ".secret_seed", content);
    const std::string seed = load_secret_seed_from(std::nullopt, dir.path(), "fallback");
    EXPECT_EQ(seed.size(), 43u);
    EXPECT_EQ(read_file(dir / ".secret_seed"), seed);
  }
}

TEST(SecretSeed, FallbackWhenNothingCanBeStored) {
  test::TempDir dir;
  // A file where the base directory should be: it can neither be created nor written into.
  write_file(dir / "blocked", "");
  EXPECT_EQ(load_secret_seed_from(std::nullopt, dir / "blocked" / "base", "configured-fallback"),
            "configured-fallback");
  EXPECT_EQ(load_secret_seed_from(std::nullopt, dir / "blocked", kDefaultFallbackSeed),
            kDefaultFallbackSeed);
  EXPECT_EQ(read_file(dir / "blocked"), "");

  // A folder in place of the seed file cannot be read or replaced.
  test::TempDir other;
  fs::create_directory(other / ".secret_seed");
  EXPECT_EQ(load_secret_seed_from(std::nullopt, other.path(), "configured-fallback"),
            "configured-fallback");
  // The one entry left is the folder itself, so the failed attempt leaves no temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(other.path()), fs::directory_iterator()), 1);
}

// The only test that touches the process-wide key; the base directory points into a temporary
// folder so that a machine without a machine id writes its seed file there.
TEST(SecretStore, ProcessKeyIsSharedByAllThreads) {
  test::TempDir dir;
  // Set before the first thread starts, because the key may be derived on first use. Being
  // declared after `dir`, it is also destroyed before the folder.
  test::ScopedEnv data_path("QUILLBORANT_DATA_PATH", dir.path().string());
  std::vector<std::string> stored(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    threads.emplace_back(
        [&stored, i] { stored[i] = encrypt_secret("token-" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Each text was sealed on another thread and is opened here, which works only if all threads
    // got the same key.
    EXPECT_EQ(decrypt_secret(stored[i]), "token-" + std::to_string(i));
  }
  EXPECT_EQ(encrypt_secret(""), "");
  EXPECT_EQ(decrypt_secret("plain"), "plain");
  EXPECT_EQ(decrypt_secret(encrypt_secret_with(derive_secret_key("seed-b"), "x")), "");
}

}  // namespace
}  // namespace quill::core
