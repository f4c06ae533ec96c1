#include "platform/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core_error/core_error.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

std::size_t entries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FileIo, ReadsWholeFilesAndAnswersAbsentForWhatCannotBeRead) {
  test::TempDir dir;
  const auto file = dir.path() / "a.bin";
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_FALSE(read_file(dir.path() / "missing"));
  EXPECT_FALSE(read_file(dir.path()));
}

TEST(FileIo, AtomicWriteReplacesTheFileAndLeavesNothingBehind) {
  test::TempDir dir;
  const auto file = dir.path() / "config.json";
  write_file_atomically(file, "old");
  write_file_atomically(file, "new", 0600);
  EXPECT_EQ(read_file(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileIo, FailedAtomicWriteKeepsTheTargetAndReportsTheCause) {
  test::TempDir dir;
  const auto target = dir.path() / "sub";
  std::filesystem::create_directory(target);
  std::ofstream(target / "keep") << "x";
  // Renaming a file over a non-empty folder fails after the temporary file was written.
  try {
    write_file_atomically(target, "text");
    FAIL() << "expected a failure";
  } catch (const CoreError& e) {
    EXPECT_NE(std::string(e.what()).find("(os error"), std::string::npos);
  }
  EXPECT_EQ(entries_in(dir.path()), 1u);
  EXPECT_THROW(write_file_atomically(dir.path() / "missing" / "f", "x"), CoreError);
}

}  // namespace
}  // namespace quill::core
