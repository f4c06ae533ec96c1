/*
 * Exercises whole-file reads, atomic replacement and exclusive creation on real files in a fresh
 * temporary directory. Most tests write through the function under test, then look at three
 * things: the contents, the permission bits and the directory listing. The listing matters because
 * a temporary left beside the target shows up as an extra name or a higher count. The later tests
 * add what a plain write does not meet: symbolic links, leftovers of dead writers, a locked
 * temporary, racing threads and a target that cannot be replaced.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <barrier>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_error/core_error.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

// Directory iteration has no specified order, so the names are sorted to compare with a fixed
// list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Follows symbolic links, as stat does. The mask drops the file type and the set-id bits, so the
// result compares directly with an octal mode such as 0640.
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(FileIo, ReadsWholeFilesAndAnswersAbsentForWhatCannotBeRead) {
  test::TempDir dir;
  const auto file = dir.path() / "a.bin";
  std::string bytes(200000, '\0');
  // Seven shares no factor with 256, so each run of 256 bytes holds every byte value once, NUL and
  // newline included. A read that stopped at a NUL or translated line ends would differ.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_FALSE(read_file(dir.path() / "missing"));
  // A directory can be opened for reading on Linux but its bytes cannot be read, so this reaches a
  // failure later than the missing file does.
  EXPECT_FALSE(read_file(dir.path()));
}

TEST(FileIo, AtomicWriteReplacesTheFileAndLeavesNothingBehind) {
  test::TempDir dir;
  const auto file = dir.path() / "config.json";
  write_file_atomically(file, "old");
  write_file_atomically(file, "new");
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FileIo, AtomicWriteKeepsTheModeOfAnExistingFileUnlessToldToResetIt) {
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // none: no file yet
    mode_t mode;
    // Keep applies the requested mode to a new file alone; Reset applies it to an existing file
    // too. With 0664 on disk and 0600 requested, Keep ends at 0664, while 0644 on disk with Reset
    // ends at 0600.
    ExistingMode existing;
    mode_t after;
  };
  const Case cases[] = {
      {"new file", std::nullopt, 0640, ExistingMode::Keep, 0640},
      {"new private file", std::nullopt, 0600, ExistingMode::Reset, 0600},
      {"a user's chmod survives", 0600, 0644, ExistingMode::Keep, 0600},
      {"wider bits survive too", 0664, 0600, ExistingMode::Keep, 0664},
      {"reset to private", 0644, 0600, ExistingMode::Reset, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "f";
    if (c.before) {
      std::ofstream(file) << "old";
      // Set explicitly because the stream creates the file under the process umask: with 022 it
      // would start at 0644, whatever the row says.
      fs::permissions(file, fs::perms(*c.before));
    }
    write_file_atomically(file, "new", c.mode, c.existing);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), c.after);
  }
}

TEST(FileIo, AtomicWriteThroughASymbolicLinkReplacesWhatItLeadsTo) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "settings.json") << "old";
  // A relative link target is resolved from the folder of the link, not from the working directory
  // of the process.
  fs::create_symlink(fs::path("real") / "settings.json", dir / "link.json");  // relative
  fs::create_symlink(dir / "link.json", dir / "chain.json");                  // a link to a link
  // Its target does not exist yet, so the write has to create later.json inside the real folder.
  fs::create_symlink(dir / "real" / "later.json", dir / "dangling.json");

  write_file_atomically(dir / "chain.json", "new");
  write_file_atomically(dir / "dangling.json", "made");

  // is_symlink looks at the entry itself. A rename onto the link's own name would have turned it
  // into a regular file and left the old settings untouched.
  EXPECT_TRUE(fs::is_symlink(dir / "chain.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(read_file(dir / "real" / "settings.json"), "new");
  EXPECT_EQ(read_file(dir / "real" / "later.json"), "made");
  EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"later.json", "settings.json"}));
}

TEST(FileIo, TemporariesOfWritersThatDiedAreRemovedByTheNextWrite) {
  test::TempDir dir;
  const auto file = dir / "profiles.json";
  std::ofstream(file) << "old";
  // Left by writers killed mid-write: nobody holds them.
  for (const char* name : {"profiles.json.tmp-a1B2c3", "profiles.json.tmp-ZZZZZZ"}) {
    std::ofstream(dir / name) << "half";
  }
  // A writer at work right now holds its temporary locked.
  std::ofstream(dir / "profiles.json.tmp-Live00") << "being written";
  // An flock lock belongs to the open file description, so another open of the same file conflicts
  // with it even within this process. The descriptor has to stay open across the write below.
  const UniqueFd live(::open((dir / "profiles.json.tmp-Live00").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  // Not ours, or not temporaries of this file.
  for (const char* name : {"other.json.tmp-abcdef", "profiles.json.tmp-abc", "profiles.json.bak"}) {
    std::ofstream(dir / name) << "x";
  }

  write_file_atomically(file, "new");

  EXPECT_EQ(read_file(file), "new");
  // Names sort by byte value, so the upper-case L of Live00 comes before the lower-case abc.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"other.json.tmp-abcdef", "profiles.json", "profiles.json.bak",
                                      "profiles.json.tmp-Live00", "profiles.json.tmp-abc"}));
}

TEST(FileIo, ExclusiveCreationHasOneWinnerAndNeverShowsAPart) {
  test::TempDir dir;
  const auto file = dir / ".seed";
  EXPECT_TRUE(create_file_exclusively(file, "first", 0600));
  EXPECT_FALSE(create_file_exclusively(file, "second", 0600));
  EXPECT_EQ(read_file(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  constexpr int kRacers = 8;
  for (int round = 0; round < 20; ++round) {
    fs::remove(file);
    std::barrier start(kRacers);
    // One int per thread, so no two threads write the same object. A vector<bool> packs its flags
    // into shared words and would be a data race.
    std::vector<int> won(kRacers, 0);
    {
      // jthread joins on destruction, so the end of this block waits for every racer before the
      // results are read.
      std::vector<std::jthread> racers;
      for (int r = 0; r < kRacers; ++r) {
        racers.emplace_back([&, r] {
          start.arrive_and_wait();
          won[r] = create_file_exclusively(file, "racer " + std::to_string(r), 0600) ? 1 : 0;
        });
      }
    }
    // Fatal on purpose: without a winner the index below would be 8, which names no racer.
    ASSERT_EQ(std::count(won.begin(), won.end(), 1), 1);
    const auto winner = std::find(won.begin(), won.end(), 1) - won.begin();
    // The text has to be the winner's in full; a loser that overwrote it would leave another
    // number here.
    EXPECT_EQ(read_file(file), "racer " + std::to_string(winner));
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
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
  // The one entry is the folder itself, so the temporary was removed on the failure path too.
  EXPECT_EQ(entries_in(dir.path()), 1u);
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_THROW(write_file_atomically(dir.path() / "missing" / "f", "x"), CoreError);
}

}  // namespace
}  // namespace quill::core
