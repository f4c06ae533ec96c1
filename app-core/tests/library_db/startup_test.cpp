#include <gtest/gtest.h>

#include <fstream>

#include "library_db/connection.hpp"
#include "library_db/queue_meta.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

// Needs the process-wide cell still empty, as in a process of its own (ctest runs each test
// alone); in a shared run after other tests it is skipped.
TEST(OpenLibraryAtDataDir, OpensOnceAndStartsTheLegacyImport) {
  if (library_connection().is_initialized()) GTEST_SKIP();
  test::TempDir dir;
  const test::ScopedEnv base("QUILLBORANT_DATA_PATH", (dir / "base").string());
  std::filesystem::create_directories(dir / "base");
  std::ofstream(dir / "base" / "songs.json") << R"({"count":4,"folder":"/old","processed":[]})";

  try {
    clear_analysis_queue();
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "init_library not called");
  }

  open_library_at_data_dir();
  EXPECT_TRUE(std::filesystem::exists(dir / "base" / "songs.db"));
  EXPECT_TRUE(std::filesystem::exists(dir / "base" / "songs.json.bak"));
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"/old", 4}));

  // A second call finds the connection and opens nothing.
  const test::ScopedEnv elsewhere("QUILLBORANT_DATA_PATH", (dir / "other").string());
  open_library_at_data_dir();
  EXPECT_FALSE(std::filesystem::exists(dir / "other" / "songs.db"));
  try {
    init_library_connection(open_library_db(dir / "second.db"));
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "library db already initialized");
  }
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"/old", 4}));
}

}  // namespace
}  // namespace quill::core
