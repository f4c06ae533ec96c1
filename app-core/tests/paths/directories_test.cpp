/*
 * Tests how the application finds its directories. The base directory comes from
 * QUILLBORANT_DATA_PATH or else lies in the home folder; config.json there may move the data
 * directory and override single cache directories. The fixture points the variable into a
 * temporary folder, and tests write a configuration and then ask for paths. Environment and
 * current directory belong to the whole process, so scoped objects change them and put them back.
 * Several tests change either one between calls and expect the next call to notice.
 */
#include "paths/directories.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "paths/base_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using fs::path;

// Changes the current directory for one test and restores it afterwards.
class CurrentDir {
 public:
  // The old directory is saved in the initialiser, before the body changes it. As a local in a
  // test, this object is destroyed before the fixture's members, so the process has left the
  // temporary folder by the time tmp_ goes away.
  explicit CurrentDir(const path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(saved_); }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  path saved_;
};

void write_file(const path& file, const std::string& bytes) {
  // An ofstream does not create folders, so the parents are made first. For the fixture this means
  // that base_ does not exist until a test writes something into it.
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // code under test reads the complete file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Nothing is escaped, so the result is valid JSON only for paths without quotes or backslashes.
std::string quoted(const path& p) {
  return "\"" + p.string() + "\"";
}

// A base directory that the environment points at, inside a fresh temporary folder.
class Directories : public ::testing::Test {
 protected:
  void write_config(const std::string& text) { write_file(base_ / "config.json", text); }

  // The order of these members matters: base_ is built from tmp_, and env_ from base_. Destruction
  // runs the other way, so the variable is restored before the folder goes.
  test::TempDir tmp_;
  path base_ = tmp_ / "base";
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", base_.string()};
};

// Passed in as the home lookup to simulate a system where no home directory can be found.
std::optional<path> no_home() {
  return std::nullopt;
}

TEST_F(Directories, BaseDirFromEnvironmentOrHome) {
  test::ScopedEnv home("HOME", (tmp_ / "home").string());
  const path in_home = tmp_ / "home" / ".quillborant";
  struct Case {
    std::optional<std::string> value;
    path expected;
  };
  // An empty variable counts as unset. Any other value is taken literally: surrounding spaces and
  // ".." stay in the path, and a relative value is not made absolute.
  const std::vector<Case> cases = {
      {std::nullopt, in_home},
      {"", in_home},
      {"/srv/karaoke data", "/srv/karaoke data"},
      {"data", "data"},  // relative, kept as it stands
      {" spaced/../x ", " spaced/../x "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    test::ScopedEnv env("QUILLBORANT_DATA_PATH", c.value);
    EXPECT_EQ(default_data_dir(), c.expected);
  }
}

TEST_F(Directories, VariableAddedLaterTakesEffect) {
  test::ScopedEnv home("HOME", (tmp_ / "home").string());
  {
    test::ScopedEnv unset("QUILLBORANT_DATA_PATH", std::nullopt);
    EXPECT_EQ(data_dir(), tmp_ / "home" / ".quillborant");
    // Two settings of the same variable are nested here. They are undone in reverse order at the
    // end of the block, which brings back first the unset state and then the fixture's value.
    test::ScopedEnv later("QUILLBORANT_DATA_PATH", (tmp_ / "later").string());
    EXPECT_EQ(default_data_dir(), tmp_ / "later");
    EXPECT_EQ(songs_cache_dir(), tmp_ / "later" / "cache");
  }
}

TEST_F(Directories, RelativeBaseDirReadsConfigBelowCurrentDirectory) {
  // The base directory stays the relative path "data", so its config.json is found only because
  // the current directory is tmp_.
  write_file(tmp_ / "data" / "config.json", R"({"data_path":"/srv/lib"})");
  CurrentDir cwd(tmp_.path());
  test::ScopedEnv env("QUILLBORANT_DATA_PATH", "data");
  EXPECT_EQ(default_data_dir(), path("data"));
  EXPECT_EQ(data_dir(), path("/srv/lib"));
}

TEST_F(Directories, MissingHomeIsFatal) {
  test::ScopedEnv env("QUILLBORANT_DATA_PATH", std::nullopt);
  // The call ends the process, so EXPECT_EXIT runs it in a child process and matches the message
  // against that child's error output.
  EXPECT_EXIT(detail::default_data_dir_with(&no_home), ::testing::ExitedWithCode(1),
              "could not find home directory");
}

TEST_F(Directories, MissingHomeDoesNotMatterWhenVariableIsSet) {
  EXPECT_EQ(detail::default_data_dir_with(&no_home), base_);
}

TEST_F(Directories, ResolveConfiguredPath) {
  CurrentDir cwd(tmp_.path());
  // An empty text means no path, and an absolute one is returned as it is. A relative one is
  // joined to the current directory without tidying, so "./a/../b" keeps its dots. The comparison
  // needs tmp_ to be free of symbolic links, since getcwd reports the resolved location.
  EXPECT_EQ(resolve_configured_path(""), std::nullopt);
  EXPECT_EQ(resolve_configured_path("/e/karaoke"), path("/e/karaoke"));
  EXPECT_EQ(resolve_configured_path("lib"), tmp_ / "lib");
  EXPECT_EQ(resolve_configured_path("./a/../b"), tmp_ / "./a/../b");
}

TEST_F(Directories, RelativePathWithoutCurrentDirectoryIsAbsent) {
  write_config(R"({"data_path":"lib","cache_paths":{"songs":"stems","videos":"/v"}})");
  fs::create_directory(tmp_ / "gone");
  // The directory has to be entered before it is removed, because a missing one cannot be made
  // current. Afterwards relative settings have nothing to be joined to and count as absent, so
  // data_dir falls back to base_ while the absolute videos path survives.
  CurrentDir cwd(tmp_ / "gone");
  fs::remove(tmp_ / "gone");  // getcwd fails from here on
  EXPECT_EQ(resolve_configured_path("lib"), std::nullopt);
  EXPECT_EQ(resolve_configured_path("/abs"), path("/abs"));
  EXPECT_EQ(data_dir(), base_);
  EXPECT_EQ(read_cache_paths_config(), (CachePaths{.videos = path("/v")}));
}

TEST_F(Directories, DataDirFromConfig) {
  fs::create_directories(tmp_ / "run");
  CurrentDir cwd(tmp_ / "run");
  const std::string good = R"({"data_path":"/e/karaoke"})";
  struct Case {
    const char* name;
    std::optional<std::string> config;  // absent: no config.json
    path expected;
  };
  // A configuration that cannot be used gives the base directory and no error. The row with the
  // bad byte joins a raw literal to an ordinary one, because \xff is an escape only in the latter.
  const std::vector<Case> cases = {
      {"no config", std::nullopt, base_},
      {"empty file", "", base_},
      {"missing key", R"({"volume":1})", base_},
      {"null", R"({"data_path":null})", base_},
      {"empty text", R"({"data_path":""})", base_},
      {"number", R"({"data_path":5})", base_},
      {"relative", R"({"data_path":"lib"})", tmp_ / "run" / "lib"},
      {"absolute", good, "/e/karaoke"},
      {"array form", R"(["/e/karaoke"])", "/e/karaoke"},
      {"bad cache_paths", R"({"data_path":"/e/karaoke","cache_paths":5})", "/e/karaoke"},
      {"trailing whitespace", good + " \t\r\n", "/e/karaoke"},
      {"trailing text", good + " x", base_},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "/e/karaoke"},  // as an editor may save it
      {"not UTF-8",
       R"({"data_path":"/e/karaoke","x":")"
       "\xff\"}",
       base_},
      {"repeated key", R"({"data_path":"/a","data_path":"/b"})", base_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the "no config" row would depend on what ran before it. fs::remove just returns
    // false when there is nothing to delete, as on the first pass.
    fs::remove(base_ / "config.json");
    if (c.config) write_config(*c.config);
    EXPECT_EQ(data_dir(), c.expected);
  }
}

TEST_F(Directories, ConfigThatIsADirectoryGivesDefaults) {
  fs::create_directories(base_ / "config.json");
  EXPECT_EQ(data_dir(), base_);
  EXPECT_EQ(read_cache_paths_config(), CachePaths{});
}

TEST_F(Directories, CacheDirsFromConfig) {
  fs::create_directories(tmp_ / "run");
  CurrentDir cwd(tmp_ / "run");
  using Dirs = std::array<path, 4>;
  // The order is songs, videos, models, vendor, and the checks below index by it. The songs
  // directory is called "cache" on disk.
  const Dirs defaults = {base_ / "cache", base_ / "videos", base_ / "models", base_ / "vendor"};
  const path d = "/e/karaoke";
  struct Case {
    const char* name;
    std::optional<std::string> config;
    Dirs expected;
  };
  // data_path moves all four defaults, while an entry in cache_paths replaces just its own
  // directory. With "cache_paths":5 the data path still applies, giving /e/karaoke/cache. A
  // repeated key or a short array inside cache_paths drops all the overrides. The last row has one
  // closing brace too many.
  const std::vector<Case> cases = {
      {"no config", std::nullopt, defaults},
      {"null", R"({"cache_paths":null})", defaults},
      {"data_path only",
       R"({"data_path":"/e/karaoke"})",
       {d / "cache", d / "videos", d / "models", d / "vendor"}},
      {"cache_paths a number",
       R"({"data_path":"/e/karaoke","cache_paths":5})",
       {d / "cache", d / "videos", d / "models", d / "vendor"}},
      {"songs only",
       R"({"cache_paths":{"songs":"/f/stems"}})",
       {"/f/stems", base_ / "videos", base_ / "models", base_ / "vendor"}},
      {"songs empty", R"({"cache_paths":{"songs":""}})", defaults},
      {"relative",
       R"({"cache_paths":{"models":"m"}})",
       {base_ / "cache", base_ / "videos", tmp_ / "run" / "m", base_ / "vendor"}},
      {"override beside data_path",
       R"({"data_path":"/e/karaoke","cache_paths":{"videos":"/v"}})",
       {d / "cache", "/v", d / "models", d / "vendor"}},
      {"array form",
       R"({"cache_paths":["/s",null,null,"/w"]})",
       {"/s", base_ / "videos", base_ / "models", "/w"}},
      {"same directory twice",
       R"({"cache_paths":{"songs":"/x","videos":"/x"}})",
       {"/x", "/x", base_ / "models", base_ / "vendor"}},
      {"repeated key", R"({"cache_paths":{"songs":"/a","songs":"/b"}})", defaults},
      {"short array", R"({"cache_paths":["/s"]})", defaults},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"cache_paths":{"songs":"/s"}})",
       {"/s", base_ / "videos", base_ / "models", base_ / "vendor"}},
      {"trailing text", R"({"cache_paths":{"songs":"/s"}}})", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(base_ / "config.json");
    if (c.config) write_config(*c.config);
    // The combined call and the four single ones must agree, so a change to one way of resolving
    // has to be made in the other too.
    EXPECT_EQ(all_cache_dirs(), c.expected);
    EXPECT_EQ(songs_cache_dir(), c.expected[0]);
    EXPECT_EQ(videos_dir(), c.expected[1]);
    EXPECT_EQ(models_dir(), c.expected[2]);
    EXPECT_EQ(vendor_dir(), c.expected[3]);
  }
}

TEST_F(Directories, ReadCachePathsConfigResolvesEachField) {
  CurrentDir cwd(tmp_.path());
  // Covers each outcome of resolving: empty songs becomes absent, relative videos is joined to the
  // current directory, missing models stays absent and absolute vendor is unchanged.
  write_config(R"({"cache_paths":{"songs":"","videos":"v","vendor":"/w"}})");
  EXPECT_EQ(read_cache_paths_config(), (CachePaths{.videos = tmp_ / "v", .vendor = path("/w")}));
}

TEST_F(Directories, OverridesComeFromTheBaseDirectoryOnly) {
  const path moved = tmp_ / "moved";
  write_config(R"({"data_path":)" + quoted(moved) + "}");
  // The moved data directory has a configuration of its own, which must be ignored. The songs
  // directory is therefore the default below moved, not /elsewhere.
  write_file(moved / "config.json", R"({"cache_paths":{"songs":"/elsewhere"}})");
  EXPECT_EQ(data_dir(), moved);
  EXPECT_EQ(songs_cache_dir(), moved / "cache");
}

TEST_F(Directories, ChangedConfigTakesEffectAtNextCall) {
  write_config(R"({"cache_paths":{"songs":"/one"}})");
  EXPECT_EQ(songs_cache_dir(), path("/one"));
  write_config(R"({"cache_paths":{"songs":"/two"}})");
  EXPECT_EQ(songs_cache_dir(), path("/two"));
  fs::remove(base_ / "config.json");
  EXPECT_EQ(songs_cache_dir(), base_ / "cache");
}

TEST_F(Directories, ResolvingCreatesNothing) {
  write_config(R"({"data_path":)" + quoted(tmp_ / "data") + "}");
  all_cache_dirs();
  EXPECT_FALSE(fs::exists(tmp_ / "data"));
  fs::remove(base_ / "config.json");
  // fs::remove deletes a directory only when it is empty, so config.json has to go first. The
  // result of all_cache_dirs is dropped on purpose, as only its effect on the disk is of interest.
  fs::remove(base_);
  all_cache_dirs();
  EXPECT_FALSE(fs::exists(base_));
}

TEST_F(Directories, EnsureSongsCacheDirCreatesParentsAndIsRepeatable) {
  test::ScopedEnv env("QUILLBORANT_DATA_PATH", (tmp_ / "a" / "b" / "base").string());
  const path expected = tmp_ / "a" / "b" / "base" / "cache";
  EXPECT_EQ(ensure_songs_cache_dir(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  // The second call finds the directory already there and has to succeed with the same path.
  EXPECT_EQ(ensure_songs_cache_dir(), expected);
}

TEST_F(Directories, EnsureSongsCacheDirFollowsOverride) {
  write_config(R"({"cache_paths":{"songs":)" + quoted(tmp_ / "x" / "stems") + "}}");
  EXPECT_EQ(ensure_songs_cache_dir(), tmp_ / "x" / "stems");
  EXPECT_TRUE(fs::is_directory(tmp_ / "x" / "stems"));
  // With an override in place, the default directory must not be created as well.
  EXPECT_FALSE(fs::exists(base_ / "cache"));
}

TEST_F(Directories, EnsureSongsCacheDirFailsBelowAFile) {
  // A regular file in the parent position makes creation fail whatever the user's permissions are,
  // so the test also holds for root. The system's text for error 20 follows the prefix, and the
  // kind is Message, not Io.
  write_file(tmp_ / "blocker", "not a folder");
  write_config(R"({"cache_paths":{"songs":)" + quoted(tmp_ / "blocker" / "cache") + "}}");
  try {
    ensure_songs_cache_dir();
    FAIL() << "created a directory below a file";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Message);
    EXPECT_EQ(std::string(e.what()),
              "could not create cache directory: Not a directory (os error 20)");
  }
}

}  // namespace
}  // namespace quill::core
