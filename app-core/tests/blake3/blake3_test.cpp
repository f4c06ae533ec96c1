/*
 * Compares the BLAKE3 functions with the b3sum command line tool, which must be reachable through
 * the shell for two of the tests. Those tests write a generated byte pattern to a temporary file,
 * let b3sum hash that file, and hash the same bytes in memory; both hex texts must agree. The
 * incremental hasher is held against the one-shot function instead, so it leans on the first test
 * for correctness. The file hash check at the end needs neither files nor the tool.
 */
#include "blake3/blake3.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

// The pattern of BLAKE3's published test vectors: byte i is i mod 251.
std::vector<std::byte> pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>(i % 251);
  return bytes;
}

// A failed ASSERT returns from this helper only; the calling test carries on with whatever is on
// disk.
void write_file(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Runs b3sum with `args` (already quoted) and returns its hex output without the line break.
std::string b3sum(const std::string& args) {
  // The shell splits this line, so callers must quote paths and contexts themselves.
  const std::string command = "b3sum --no-names " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  // Errors come back as text with blanks in it, which cannot equal a hex digest, so the comparison
  // fails and shows the reason.
  if (status != 0) return "b3sum failed: " + command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Nothing is escaped, so the text must not contain a single quote.
std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

std::string full_hex(const Blake3Digest& digest) {
  std::string hex;
  for (const std::byte b : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // High half first: the byte 0xa7 gives 'a', then '7'.
    hex.push_back(kDigits[std::to_integer<unsigned>(b) >> 4]);
    hex.push_back(kDigits[std::to_integer<unsigned>(b) & 0xf]);
  }
  return hex;
}

// Sizes around the 64-byte block and the 1024-byte chunk boundaries, and a multi-chunk tree.
const std::size_t kSizes[] = {0,    1,    63,   64,   65,      1023,         1024,
                              1025, 2048, 2049, 3073, 1 << 20, (1 << 20) + 1};

TEST(Blake3, HashMatchesB3sum) {
  test::TempDir dir;
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const auto bytes = pattern(size);
    const auto path = dir / ("input-" + std::to_string(size));
    write_file(path, bytes);
    const std::string expected = b3sum(quoted(path.string()));
    // 32 digest bytes make 64 digits; an error text of another length stops the test here and is
    // printed.
    ASSERT_EQ(expected.size(), 64u) << expected;

    const Blake3Digest digest = blake3_hash(bytes);
    EXPECT_EQ(full_hex(digest), expected);
    EXPECT_EQ(hex_prefix_32(digest), expected.substr(0, 32));

    // The length is passed explicitly because the pattern starts with a zero byte, which would end
    // a C string.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(full_hex(blake3_hash(text)), expected);
  }
}

TEST(Blake3, IncrementalUpdatesInUnevenPiecesMatchOneShot) {
  const std::size_t pieces[] = {1, 63, 1024, 4097, 7};
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const auto bytes = pattern(size);
    const std::span<const std::byte> all(bytes);
    Blake3Hasher hasher;
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < size; ++i) {
      // The last piece is cut to what is left: size 65 is fed as 1, 63 and 1. For size 0 the loop
      // does not run, which tests finalizing without an update.
      const std::size_t n = std::min(pieces[i % std::size(pieces)], size - offset);
      hasher.update(all.subspan(offset, n));
      offset += n;
      // Finalizing in between must leave the state usable.
      if (i == 2) (void)hasher.finalize();
    }
    EXPECT_EQ(hasher.finalize(), blake3_hash(all));
  }
}

TEST(Blake3, DeriveKeyMatchesB3sum) {
  struct Case {
    std::string context;
    std::size_t size;
  };
  const Case cases[] = {
      {"example context 2024-01 test", 0},
      {"example context 2024-01 test", 43},
      {"another context", 1025},
      {"another context", 43},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context + " / " + std::to_string(c.size));
    const auto bytes = pattern(c.size);
    // The cases share one file; opening it for writing truncates it, so no bytes of a longer case
    // remain.
    const auto path = dir / "material";
    write_file(path, bytes);
    const std::string expected =
        b3sum("--derive-key " + quoted(c.context) + " " + quoted(path.string()));
    EXPECT_EQ(full_hex(blake3_derive_key(c.context, bytes)), expected);
  }
}

TEST(Blake3, IsFileHash) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  // The row with a zero byte gives its length, 16 + 1 + 15 = 32, since the literal would otherwise
  // end at that byte. It is split in two so that the digits after \0 are not read as part of the
  // escape.
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"ffffffffffffffffffffffffffffffff", true},
      {"", false},
      {"0123456789abcdef0123456789abcde", false},    // 31 digits
      {"0123456789abcdef0123456789abcdef0", false},  // 33 digits
      {"0123456789ABCDEF0123456789abcdef", false},   // upper case
      {"0123456789abcdeg0123456789abcdef", false},   // not hex
      {"../../../../../../../../etc/pass", false},   // 32 characters, a path
      {"0123456789abcdef0123456789abcde/", false},
      {"0123456789abcdef0123456789abcde ", false},
      {std::string_view("0123456789abcdef\0"
                        "123456789abcdef",
                        32),
       false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false},  // full digest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_file_hash(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quill::core
