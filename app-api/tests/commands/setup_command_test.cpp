#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "json/text_decoder.hpp"
#include "json/value.hpp"
#include "support/api_fixture.hpp"
#include "support/log_capture.hpp"

namespace quill::test {
namespace {

namespace fs = std::filesystem;

class SetupCommand : public ApiTest {
 protected:
  // Starts a setup and waits until it has reported its end ("finish" or "setup-error").
  std::string run(const json::Value& payload) {
    const std::string answer = result_text(call("trigger_setup", payload));
    // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(eventually_finished()) << "the setup did not end";
    return answer;
  }
  bool eventually_finished() {
    // Waits for one more event in each round and looks at the newest. When several arrive
    // together, the next waits return at once. The result is false when the host gives up waiting.
    for (std::size_t seen = 1;; ++seen) {
      if (!host_->wait_for_events(seen)) return false;
      const auto events = host_->events();
      const auto& last = events.back();
      // The quotes belong to the search, so it matches the step's whole value and not the word
      // inside a longer text.
      if (last.name == "setup-error" || last.payload.find("\"finish\"") != std::string::npos) {
        return true;
      }
    }
  }
  // The events as "name payload" lines.
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    for (const auto& event : host_->events()) lines.push_back(event.name + " " + event.payload);
    return lines;
  }
  // Builds the arguments for one chosen folder: "models" and "/usr/share" give
  // {"cachePaths":{"models":"/usr/share"}}.
  static json::Value cache_paths(const std::string& key, const std::string& folder) {
    json::Object entries;
    entries.insert_or_assign(key, json::Value(folder));
    json::Object args;
    args.insert_or_assign("cachePaths", json::Value(entries));
    return json::Value(args);
  }
};

// Gives a line in the form of events(), with the members in alphabetical order: ("uv", 34,
// "Downloading uv...") becomes setup-progress {"action":"Downloading
// uv...","percent":34,"step":"uv"}. The action is not escaped, so it must hold no quotes or
// backslashes.
std::string progress(const char* step, int percent, const std::string& action) {
  return R"(setup-progress {"action":")" + action + R"(","percent":)" + std::to_string(percent) +
         R"(,"step":")" + step + R"("})";
}

// The common end of every successful run, whichever way the folders were prepared. Order counts,
// since the lists are compared element by element.
const std::vector<std::string> kToolchainEvents = {
    progress("ffmpeg", 24, "Downloading ffmpeg..."),
    progress("uv", 34, "Downloading uv..."),
    progress("python", 46, "Installing python3.10 via uv..."),
    progress("venv", 58, "Setting up .venv..."),
    progress("dependencies", 70, "Installing python dependencies..."),
    progress("extractscripts", 80, "Extracting analyzer scripts..."),
    progress("videos", 90, "Pre-downloading video backgrounds..."),
    progress("videos", 90, "nature: already cached"),
    progress("finish", 100, "Done"),
};

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(SetupCommand, NullRunsEveryStepWithTheDefaultFolders) {
  // Stores a folder choice first, so that the last check shows a null payload clearing it and not
  // merely finding none.
  core::update_app_config([&](core::AppConfig& config) {
    config.cache_paths = core::CachePaths{.songs = dir_.path() / "old-songs"};
  });
  EXPECT_EQ(run(json::Value()), "null");
  // The percentage steps back from 20 to 14 because the caches are moved before the vendor folder
  // is cleared.
  EXPECT_EQ(events(),
            concat({progress("migratedata", 20, "Moving cache data to selected folders..."),
                    progress("clearvendor", 14, "Clearing vendor folder...")},
                   kToolchainEvents));
  // The ready marker comes last, so a setup that breaks off earlier does not write it.
  EXPECT_EQ(setup_steps_->ran(),
            (std::vector<std::string>{"clear_vendor_dir", "install_ffmpeg", "install_uv",
                                      "install_python", "create_venv", "install_python_packages",
                                      "extract_analyzer_scripts", "prefetch_stock_videos",
                                      "write_ready_marker"}));
  EXPECT_FALSE(core::load_app_config().cache_paths.has_value());
}

TEST_F(SetupCommand, ANewDataDirectoryMovesFirstAndIsOpenedToTheWindows) {
  const fs::path moved = dir_.path() / "elsewhere";
  json::Object args;
  // The spaces around the path must be trimmed: the messages and the allowed directory below hold
  // the plain path.
  args.insert_or_assign("dataPath", json::Value("  " + moved.string() + "  "));
  EXPECT_EQ(run(json::Value(args)), "null");
  // With a new data folder the vendor folder is cleared before the move, at 6 percent, and not a
  // second time at 14.
  EXPECT_EQ(events(),
            concat({progress("clearvendor", 6, "Clearing vendor folder before migration..."),
                    progress("migratedata", 12, "Migrating app data..."),
                    progress("migratedata", 18, "Data migrated to " + moved.string()),
                    progress("migratedata", 20, "Moving cache data to selected folders...")},
                   kToolchainEvents));
  EXPECT_EQ(host_->allowed_directories(), std::vector<fs::path>{moved});
  EXPECT_TRUE(fs::exists(moved / "songs.db"));
}

TEST_F(SetupCommand, FailuresEndInOneSetupErrorWithTheirText) {
  const fs::path songs = dir_.path() / "songs";
  struct Case {
    json::Value payload;
    // Empty where the setup ends before it reaches the toolchain.
    std::string fail_at;  // a toolchain step that fails
    // The complete list of events; the last must be the setup-error, from which the loop takes the
    // cause.
    std::vector<std::string> expected;
  } cases[] = {
      // The host refuses the first folder: no progress at all.
      {cache_paths("songs", (dir_.path() / "refused").string()),
       "",
       {"setup-error \"cannot allow " + (dir_.path() / "refused").string() + "\""}},
      // A system folder is never used, nor opened to the windows.
      {cache_paths("models", "/usr/share"),
       "",
       {R"(setup-error "cannot use /usr/share for application data: it is a system folder")"}},
      {cache_paths("vendor", "/"),
       "",
       {R"(setup-error "cannot use / for application data: it is a system folder")"}},
      // A relative folder would be taken against the folder the program was started from.
      {cache_paths("songs", "karaoke/songs"),
       "",
       {R"(setup-error "cannot use karaoke/songs for application data: give the folder's full path")"}},
      {json::parse(R"({"dataPath":" karaoke "})"),
       "",
       {R"(setup-error "cannot use karaoke for application data: give the folder's full path")"}},
      {json::Value(json::Object{}),
       "install_uv",
       {progress("migratedata", 20, "Moving cache data to selected folders..."),
        progress("clearvendor", 14, "Clearing vendor folder..."),
        progress("ffmpeg", 24, "Downloading ffmpeg..."), progress("uv", 34, "Downloading uv..."),
        R"(setup-error "install_uv failed")"}},
  };
  // One capture serves all cases and its text adds up, which works because each case has a cause
  // of its own.
  LogCapture log;
  for (Case& c : cases) {
    SCOPED_TRACE(json::to_text(c.payload));
    // A new host and a new state for each case, so that events are counted from zero. The refusal
    // must be in place before the run.
    host_ = std::make_shared<RecordingHost>();
    host_->refuse_directory(dir_.path() / "refused");
    state_ = api::new_api_state(host_);
    setup_steps_->fail_at(c.fail_at);
    EXPECT_EQ(run(c.payload), "null");
    EXPECT_EQ(events(), c.expected);
    // The log tells why, also when the user only exits.
    const std::string& error = c.expected.back();
    // The text after the first space is a JSON string: setup-error "install_uv failed" gives the
    // cause install_uv failed, without quotes.
    const std::string cause = json::parse(error.substr(error.find(' ') + 1)).as_string();
    EXPECT_TRUE(log.has("[setup] Setup failed: " + cause + "\n")) << log.text();
  }
  // The record covers all cases, yet it holds the steps of the last one alone: a refused folder
  // stops the setup before any step. The failing step itself is recorded, the ones after it never
  // run.
  EXPECT_EQ(setup_steps_->ran(),
            (std::vector<std::string>{"clear_vendor_dir", "install_ffmpeg", "install_uv"}));
}

TEST_F(SetupCommand, ASecondSetupIsRefusedWhileOneRuns) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the first setup at its first folder request until the test releases it. Later calls
  // return before they touch the promise: setting it twice would throw, and the setup started last
  // may still run when the test's locals are gone.
  host_->on_allow([&entered, released, first = true]() mutable {
    if (!first) return;
    first = false;
    entered.set_value();
    released.wait();
  });
  const json::Value payload = cache_paths("songs", (dir_.path() / "songs").string());
  EXPECT_EQ(result_text(call("trigger_setup", payload)), "null");
  // From here the first setup is known to be running, so the refusal below does not depend on
  // timing.
  entered.get_future().wait();

  EXPECT_EQ(result_text(call("trigger_setup", json::Value())), "409 a setup is already running");
  release.set_value();
  EXPECT_TRUE(eventually_finished());
  // The turn is given up before the last report: the next setup may start at once.
  EXPECT_EQ(result_text(call("trigger_setup", json::Value())), "null");
}

}  // namespace
}  // namespace quill::test
