/*
 * Checks .env handling on two levels: parse_env_text turns text into ordered assignments, and
 * load_env_file applies a directory's .env to the process environment and returns the names it
 * set.
 */
#include "shell/env_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::desktop {
namespace {

using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(EnvFile, ParsesDotenvLines) {
  // Besides the comment and the blank line, three lines yield nothing: one without an equals sign,
  // a name that starts with a digit and a quote left open. The open quote costs only its own line,
  // as LAST is still read.
  const char* text =
      "# a comment\n"
      "\n"
      "PLAIN=value\n"
      "export EXPORTED = spaced value  # trailing comment\n"
      "SINGLE='kept # as $written'\n"
      "DOUBLE=\"line\\nbreak \\\"quoted\\\"\"\r\n"
      "EMPTY=\n"
      "UNICODE=/home/jürgen/Musik\n"
      "not a line\n"
      "1BAD=x\n"
      "OPEN=\"never closed\n"
      "LAST=end";
  const Assignments expected = {{"PLAIN", "value"},
                                {"EXPORTED", "spaced value"},
                                {"SINGLE", "kept # as $written"},
                                {"DOUBLE", "line\nbreak \"quoted\""},
                                {"EMPTY", ""},
                                {"UNICODE", "/home/jürgen/Musik"},
                                {"LAST", "end"}};
  EXPECT_EQ(parse_env_text(text), expected);
}

TEST(EnvFile, SetsOnlyAllowedVariablesThatAreNotSetYet) {
  test::TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(dir / ".env") << "QUILLBORANT_DATA_PATH=/from/env-file\n"
                                 "QUILLBORANT_LRCLIB_URL=http://127.0.0.1:9/\n"
                                 "PATH=/evil\nLD_PRELOAD=/evil.so\nPYTHONPATH=/evil\n";
  test::ScopedEnv data("QUILLBORANT_DATA_PATH", std::nullopt);
  test::ScopedEnv lrclib("QUILLBORANT_LRCLIB_URL", "http://already.set/");
  test::ScopedEnv preload("LD_PRELOAD", std::nullopt);
  test::ScopedEnv python("PYTHONPATH", std::nullopt);
  // Copied into a string, because a pointer from getenv may not outlast a change to the
  // environment.
  const std::string path_before = std::getenv("PATH");

  // One name out of five: the LRCLIB variable already has a value, and the last three are not
  // allowed.
  EXPECT_EQ(load_env_file(dir.path()), std::vector<std::string>{"QUILLBORANT_DATA_PATH"});
  EXPECT_STREQ(std::getenv("QUILLBORANT_DATA_PATH"), "/from/env-file");
  EXPECT_STREQ(std::getenv("QUILLBORANT_LRCLIB_URL"), "http://already.set/");
  EXPECT_EQ(std::getenv("PATH"), path_before);
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_EQ(std::getenv("PYTHONPATH"), nullptr);
}

TEST(EnvFile, MissingFileChangesNothing) {
  test::TempDir dir;
  EXPECT_TRUE(load_env_file(dir.path()).empty());
}

}  // namespace
}  // namespace quill::desktop
