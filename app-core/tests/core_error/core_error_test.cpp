/*
 * Checks the kind and the text of errors built by the CoreError factories, from operating system
 * codes, JSON errors, plain messages and failures of media servers. A table pairs each factory
 * call with its expected result, and one loop builds the error and compares kind(),
 * fmt_core_error() and what(). A last test catches the error through its standard base class.
 */
#include "core_error/core_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ios>
#include <stdexcept>

#include "json/error.hpp"

namespace quill::core {
namespace {

using Kind = CoreError::Kind;

// A real filesystem_error, as the standard library throws it (its what() names the path).
std::filesystem::filesystem_error missing_file_error() {
  // The file_size overload without an error_code argument reports a missing file by throwing.
  try {
    (void)std::filesystem::file_size("/nonexistent-quill-dir/file");
  } catch (const std::filesystem::filesystem_error& e) {
    // The return copies the caught exception, so the caller's object outlives the handler.
    return e;
  }
  // Reached only if the path exists and has a size; throwing makes the test fail instead of
  // letting the function end without a return value.
  throw std::logic_error("file_size did not fail");
}

TEST(CoreError, TextOfEachVariant) {
  struct Case {
    const char* name;
    // Rows hold functions so that each error is built inside the loop, under the trace that names
    // its row.
    std::function<CoreError()> make;
    Kind kind;
    std::string text;
  };
  // Some rows capture this object by reference, so it has to outlive the loop over the table.
  const std::runtime_error timed_out("timed out");
  // Codes of the system and generic categories give the system's message plus the number, so
  // EACCES reads "Permission denied (os error 13)", with any path or what_arg dropped. A code of
  // another category gives just its own message. The database row shows that the code 5 stays out
  // of the text and that the kind is Other.
  const Case cases[] = {
      {"io ENOENT", [] { return CoreError::io(std::error_code(ENOENT, std::system_category())); },
       Kind::Io, "No such file or directory (os error 2)"},
      {"io EACCES",
       [] { return CoreError::io(std::make_error_code(std::errc::permission_denied)); }, Kind::Io,
       "Permission denied (os error 13)"},
      {"io system_error keeps no what_arg",
       [] { return CoreError::io(std::system_error(EACCES, std::generic_category(), "open x")); },
       Kind::Io, "Permission denied (os error 13)"},
      {"io filesystem_error keeps no path", [] { return CoreError::io(missing_file_error()); },
       Kind::Io, "No such file or directory (os error 2)"},
      {"io non-OS category gives its own message",
       [] { return CoreError::io(std::make_error_code(std::io_errc::stream)); }, Kind::Io,
       std::make_error_code(std::io_errc::stream).message()},
      {"io own message", [] { return CoreError::io(std::string("failed to fill whole buffer")); },
       Kind::Io, "failed to fill whole buffer"},
      {"json positioned", [] { return CoreError::json(json::Error("expected value", 3, 7)); },
       Kind::Json, "expected value at line 3 column 7"},
      {"json unpositioned", [] { return CoreError::json(json::Error("expected value")); },
       Kind::Json, "expected value"},
      {"other", [] { return CoreError::other(std::runtime_error("disk on fire")); }, Kind::Other,
       "disk on fire"},
      {"database", [] { return CoreError::database(5, "database is locked"); }, Kind::Other,
       "database is locked"},
      {"jellyfin", [&] { return CoreError::jellyfin("list items", timed_out); }, Kind::Jellyfin,
       "Jellyfin list items: timed out"},
      {"navidrome", [&] { return CoreError::navidrome("list items", timed_out); }, Kind::Navidrome,
       "Navidrome list items: timed out"},
      {"plex", [&] { return CoreError::plex("list items", timed_out); }, Kind::Plex,
       "Plex list items: timed out"},
      {"plex over a core error adds nothing more",
       [] {
         // The inner text already ends in "(os error 28)"; the outer error puts its prefix in
         // front and must not add a second suffix.
         const auto full = CoreError::io(std::error_code(ENOSPC, std::system_category()));
         return CoreError::plex("download source", full);
       },
       Kind::Plex, "Plex download source: No space left on device (os error 28)"},
      {"message", [] { return CoreError::message("init_library not called"); }, Kind::Message,
       "init_library not called"},
      {"empty message", [] { return CoreError::message(""); }, Kind::Message, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CoreError error = c.make();
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(fmt_core_error(error), c.text);
    // EXPECT_STREQ compares the characters; comparing the two pointers would fail even for equal
    // text.
    EXPECT_STREQ(error.what(), c.text.c_str());
  }
}

TEST(CoreError, CaughtAsStdException) {
  try {
    // The handler names only std::exception, so this passes only while CoreError derives publicly
    // from it and overrides what().
    throw CoreError::message("library db already initialized");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "library db already initialized");
  }
}

}  // namespace
}  // namespace quill::core
