/*
 * Checks how machine_id picks between two files: the first one that can be read and is not blank
 * after trimming gives the id, and without one the answer is absent. Each case builds both paths
 * in its own temporary directory, so the host's real id files play no part.
 */
#include "platform/machine_id.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

TEST(MachineId, FirstNonBlankTrimmedFileWins) {
  struct Case {
    const char* name;
    std::optional<std::string> primary;  // absent: the file does not exist
    std::optional<std::string> fallback;
    std::optional<std::string> expected;
  };
  // Trimming works on the ends alone: " \t0123abcd \r\n" gives "0123abcd", while "ab cd" keeps its
  // inner blank.
  const Case cases[] = {
      {"primary", "4c4c4544004d3510\n", "ffff\n", "4c4c4544004d3510"},
      {"primary trimmed", " \t0123abcd \r\n", "ffff", "0123abcd"},
      {"primary missing", std::nullopt, "  dbus-id\n", "dbus-id"},
      {"primary empty", "", "dbus-id", "dbus-id"},
      {"primary blank", " \n\t\n", "dbus-id\n", "dbus-id"},
      {"both missing", std::nullopt, std::nullopt, std::nullopt},
      {"both blank", "\n", "   ", std::nullopt},
      {"inner blanks kept", "ab cd\n", std::nullopt, "ab cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto primary = dir / "machine-id";
    const auto fallback = dir / "dbus-machine-id";
    // Written only when the row has a value, which keeps a missing file distinct from an empty
    // one.
    if (c.primary) std::ofstream(primary, std::ios::binary) << *c.primary;
    if (c.fallback) std::ofstream(fallback, std::ios::binary) << *c.fallback;
    EXPECT_EQ(machine_id(primary, fallback), c.expected);
  }
}

TEST(MachineId, UnreadablePrimaryFallsThrough) {
  test::TempDir dir;
  // A directory in place of the file cannot be read as text.
  std::filesystem::create_directory(dir / "machine-id");
  std::ofstream(dir / "dbus-machine-id") << "dbus-id\n";
  EXPECT_EQ(machine_id(dir / "machine-id", dir / "dbus-machine-id"), "dbus-id");
}

}  // namespace
}  // namespace quill::core
