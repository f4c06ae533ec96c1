/*
 * Checks the analyzer's Python scripts that the program carries inside itself: that the table
 * matches the source tree, and that writing them out replaces the right files and no others. The
 * table test needs only the sources, while the rest work on a vendor folder in a temporary
 * directory. Some write to a folder directly; others first make the toolchain look installed, then
 * spoil a script and let the refresh repair it or fail on it.
 */
#include "vendor/analyzer_scripts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "support/error_of.hpp"
#include "vendor/toolchain_fixture.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core::test_vendor {
namespace {

using test::error_of;

namespace fs = std::filesystem;

// The fallback text keeps a missing script from passing as an empty one in a comparison.
std::string embedded(std::string_view name) {
  for (const AnalyzerScript& script : analyzer_scripts()) {
    if (script.name == name) return std::string(script.content);
  }
  return "(not embedded)";
}

class AnalyzerScripts : public VendorTest {
 protected:
  // Follows the fixture's original vendor folder. It doesn't move with the configuration, so the
  // test with a moved folder spells out its own path.
  fs::path scripts() const { return vendor() / "analyzer"; }

  // Empty files are enough for ffmpeg and python, since readiness depends here on their being
  // present and nothing runs them. The scripts belong to it too: without analyze.py the toolchain
  // doesn't count as ready.
  void make_ready() {
    write_ready_marker();
    write_file_atomically(vendor() / "ffmpeg", "");
    fs::create_directories(vendor() / "venv" / "bin");
    write_file_atomically(vendor() / "venv" / "bin" / "python", "");
    write_analyzer_scripts(scripts());
  }
};

// Every module the analyzer may import must be carried: one left out only fails on the user's
// machine, when the analyzer starts.
TEST(AnalyzerScriptTable, CarriesEveryScriptOfTheSourceTreeInOrder) {
  const fs::path source = fs::path(QUILL_SOURCE_DIR) / "app-core" / "analyzer";
  std::vector<std::string> expected_names;
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    // Only .py files directly in the folder are expected in the table; subfolders are not
    // searched.
    if (entry.is_regular_file() && entry.path().extension() == ".py") {
      expected_names.push_back(entry.path().filename().string());
    }
  }
  // analyze.py first, the others by name.
  std::sort(expected_names.begin(), expected_names.end(), [](const auto& a, const auto& b) {
    // The flag is false only for analyze.py, and false sorts before true, so that name comes ahead
    // of names such as "a.py". The others tie on the flag and are ordered by name. A directory
    // listing has no fixed order, so without the sort the comparison would depend on the file
    // system.
    return std::make_pair(a != "analyze.py", a) < std::make_pair(b != "analyze.py", b);
  });
  ASSERT_FALSE(expected_names.empty());
  ASSERT_EQ(expected_names.front(), "analyze.py");

  // Contents are compared per script, but the names as a whole list, so a missing, extra or
  // misplaced script fails the test.
  std::vector<std::string> names;
  for (const AnalyzerScript& script : analyzer_scripts()) {
    names.emplace_back(script.name);
    EXPECT_EQ(script.content, read_file(source / script.name)) << script.name;
  }
  EXPECT_EQ(names, expected_names);
}

TEST_F(AnalyzerScripts, WritesEveryScriptAndLeavesOtherFiles) {
  const fs::path target = dir_ / "a" / "b" / "analyzer";
  write_analyzer_scripts(target);  // parents made
  fs::create_directories(target / "__pycache__");
  write_file_atomically(target / "__pycache__" / "pipeline.cpython-310.pyc", "compiled");
  write_file_atomically(target / "notes.txt", "mine");
  write_file_atomically(target / "pipeline.py", "edited by hand");

  // The second write meets a folder in use: the edited script has to be replaced, the compiled
  // cache and the foreign file kept.
  write_analyzer_scripts(target);
  for (const AnalyzerScript& script : analyzer_scripts()) {
    EXPECT_EQ(read_file(target / script.name), script.content) << script.name;
  }
  EXPECT_EQ(read_file(target / "__pycache__" / "pipeline.cpython-310.pyc"), "compiled");
  EXPECT_EQ(read_file(target / "notes.txt"), "mine");
}

TEST_F(AnalyzerScripts, StopsAtTheFirstFailure) {
  const auto all = analyzer_scripts();
  // The second entry is blocked and the loop below needs at least one after it, so fewer than
  // three scripts would prove nothing.
  ASSERT_GE(all.size(), 3u);
  const fs::path target = dir_ / "analyzer";
  fs::create_directories(target / all[1].name);  // a folder where the second script goes

  const std::string error = error_of([&] { write_analyzer_scripts(target); });
  EXPECT_EQ(error, "Is a directory (os error 21)");
  // There is no roll-back: the script before the obstacle stays written, and none after it is
  // attempted.
  EXPECT_EQ(read_file(target / all[0].name), all[0].content);
  for (std::size_t i = 2; i < all.size(); ++i) {
    EXPECT_FALSE(fs::exists(target / all[i].name)) << all[i].name;
  }
}

TEST_F(AnalyzerScripts, RefreshRewritesOnlyAReadyToolchain) {
  refresh_analyzer_scripts();  // nothing installed: nothing written
  EXPECT_FALSE(fs::exists(vendor()));

  make_ready();
  ASSERT_TRUE(is_ready());
  write_file_atomically(scripts() / "pipeline.py", "stale");
  fs::create_directories(scripts() / "__pycache__");
  refresh_analyzer_scripts();
  EXPECT_EQ(read_file(scripts() / "pipeline.py"), embedded("pipeline.py"));
  EXPECT_TRUE(fs::is_directory(scripts() / "__pycache__"));

  // Without analyze.py the toolchain is not ready, and start-up leaves the folder alone.
  fs::remove(scripts() / "analyze.py");
  write_file_atomically(scripts() / "pipeline.py", "stale");
  EXPECT_FALSE(is_ready());
  refresh_analyzer_scripts();
  EXPECT_EQ(read_file(scripts() / "pipeline.py"), "stale");
  EXPECT_FALSE(fs::exists(scripts() / "analyze.py"));
}

TEST_F(AnalyzerScripts, RefreshFollowsAMovedVendorFolder) {
  make_ready();
  const fs::path moved = dir_ / "moved-vendor";
  // The path is pasted into the JSON unescaped, so it must not contain a quote or a backslash.
  fs::rename(vendor(), moved);
  write_file_atomically(data_ / "config.json",
                        R"({"cache_paths":{"vendor":")" + moved.string() + R"("}})");
  write_file_atomically(moved / "analyzer" / "pipeline.py", "stale");
  ASSERT_TRUE(is_ready());

  refresh_analyzer_scripts();
  EXPECT_EQ(read_file(moved / "analyzer" / "pipeline.py"), embedded("pipeline.py"));
  // The refresh must not create the old folder again at its former place.
  EXPECT_FALSE(fs::exists(vendor()));
}

TEST_F(AnalyzerScripts, FailuresNameTheirStep) {
  make_ready();
  fs::remove(scripts() / "server.py");
  // A folder can't be overwritten by a file, so writing this script fails. Both calls below hit
  // the same system error and differ only in the step they put in front of it.
  fs::create_directories(scripts() / "server.py");
  EXPECT_EQ(error_of([] { refresh_analyzer_scripts(); }),
            "Failed to refresh analyzer scripts: Is a directory (os error 21)");
  EXPECT_EQ(error_of([] { extract_analyzer_scripts(); }),
            "Failed to write scripts: Is a directory (os error 21)");
  // The scripts before the failing one are new, the rest as they were.
  EXPECT_EQ(read_file(scripts() / "analyze.py"), embedded("analyze.py"));
}

}  // namespace
}  // namespace quill::core::test_vendor
