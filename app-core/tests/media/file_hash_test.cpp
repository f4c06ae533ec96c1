#include "media/file_hash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "core_error/core_error.hpp"
#include "media/media_fixtures.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace quill::core {
namespace {

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xff);
  return bytes;
}

// The reference: the first 32 hex digits that b3sum prints.
std::string b3sum(const std::filesystem::path& path) {
  const ProcessResult result =
      run_process(ProcessSpec{.program = "/usr/bin/b3sum", .args = {"--no-names", path}});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_data;
  return result.stdout_data.substr(0, 32);
}

TEST(ComputeFileHash, MatchesB3sumAcrossSizes) {
  test::TempDir dir;
  // Around the BLAKE3 chunk (1 KiB), the old 8 KiB buffer and our 1 MiB read size.
  const std::size_t sizes[] = {0,
                               1,
                               1024,
                               1025,
                               8192,
                               8193,
                               (1u << 20) - 1,
                               1u << 20,
                               (1u << 20) + 1,
                               3u * (1u << 20) + 12345};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const auto path = dir / ("f" + std::to_string(size));
    test::write_file(path, random_bytes(size, static_cast<unsigned>(size)));
    const std::string hash = compute_file_hash(path);
    EXPECT_EQ(hash, b3sum(path));
    EXPECT_TRUE(is_file_hash(hash)) << hash;
    // Hashed from a descriptor: a file under a megabyte is read whole, and its bytes kept.
    const UniqueFd file = open_regular_file(path);
    std::optional<std::string_view> content = "stale";
    EXPECT_EQ(compute_open_file_hash(file.get(), size, &content), hash);
    if (size < (1u << 20)) {
      ASSERT_TRUE(content.has_value());
      EXPECT_TRUE(*content == test::read_file(path));
    } else {
      EXPECT_FALSE(content.has_value());
    }
  }
}

TEST(ComputeFileHash, DependsOnTheContentOnly) {
  test::TempDir dir;
  std::string content = random_bytes(100000, 7);
  test::write_file(dir / "a.mp3", content);
  std::filesystem::create_directory(dir / "sub");
  test::write_file(dir / "sub" / "other name.flac", content);
  EXPECT_EQ(compute_file_hash(dir / "a.mp3"), compute_file_hash(dir / "sub" / "other name.flac"));

  content[99999] ^= 1;
  test::write_file(dir / "b.mp3", content);
  EXPECT_NE(compute_file_hash(dir / "a.mp3"), compute_file_hash(dir / "b.mp3"));
}

TEST(ComputeFileHash, UnreadableFileIsAnIoError) {
  test::TempDir dir;
  // Only regular files are hashed: a FIFO would block the open until someone writes to it, and
  // a device such as /dev/zero never ends.
  ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.mp3");
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  const Case cases[] = {
      {dir / "missing.mp3", "No such file or directory (os error 2)"},
      {dir.path(), "not a regular file"},
      {dir / "fifo.mp3", "not a regular file"},
      {dir / "zero.mp3", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(test::error_without_blocking(c.path,
                                           [path = c.path] {
                                             try {
                                               compute_file_hash(path);
                                             } catch (const CoreError& error) {
                                               EXPECT_EQ(error.kind(), CoreError::Kind::Io);
                                               throw;
                                             }
                                           }),
              c.message);
  }
}

// A file that is shorter than its mapping, as when it shrinks while being hashed: touching the
// missing pages raises SIGBUS.
class ShrunkFile {
 public:
  explicit ShrunkFile(const test::TempDir& dir) {
    test::write_file(dir / "shrunk.bin", random_bytes(5 << 20, 3));
    fd_ = ::open((dir / "shrunk.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ::truncate((dir / "shrunk.bin").c_str(), 1 << 20);
  }
  ~ShrunkFile() { ::close(fd_); }
  int fd() const { return fd_; }
  static constexpr std::uint64_t kSizeBefore = 5 << 20;

 private:
  int fd_ = -1;
};

TEST(ComputeFileHash, MappedHashingSurvivesAFileThatShrank) {
  test::TempDir dir;
  const ShrunkFile file(dir);
  EXPECT_EQ(detail::hash_mapped(file.fd(), ShrunkFile::kSizeBefore), std::nullopt);
  // The guard is per call: the next hash of the same file works and matches the reference.
  ASSERT_TRUE(detail::hash_mapped(file.fd(), 1 << 20).has_value());
  EXPECT_EQ(hex_prefix_32(*detail::hash_mapped(file.fd(), 1 << 20)), b3sum(dir / "shrunk.bin"));
}

TEST(ComputeFileHashDeathTest, OtherBusErrorsStillEndTheProcess) {
  // Our SIGBUS handler must not swallow a fault outside a mapping that it guards: the process
  // dies as it would without us (by the signal, or by a sanitizer's report under one).
  test::TempDir dir;
  EXPECT_DEATH(
      {
        const ShrunkFile file(dir);
        detail::hash_mapped(file.fd(), 1 << 20);  // installs the handler
        void* data = ::mmap(nullptr, ShrunkFile::kSizeBefore, PROT_READ, MAP_PRIVATE, file.fd(), 0);
        const volatile char* bytes = static_cast<const char*>(data);
        (void)bytes[ShrunkFile::kSizeBefore - 1];
        std::exit(0);
      },
      "");
}

}  // namespace
}  // namespace quill::core
