// Commands from many callers at once, over every pool of the dispatcher. Also run under
// ThreadSanitizer (scripts/run-tests).

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/text_decoder.hpp"
#include "support/api_fixture.hpp"

namespace quill::test {
namespace {

class Concurrency : public ApiTest {};

// Each caller thread blocks in `answer` until its own command is done, so up to four add_score
// commands are in flight together.
TEST_F(Concurrency, FourScoresAtOnceAreAllStored) {
  ASSERT_EQ(answer("create_profile", R"({"name":"Ann"})"), "null");
  // Sized before the threads start, so each thread writes its own element and the vector never
  // grows under them. The joins put those writes before the reads.
  std::vector<std::string> results(4);
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    // `i` is copied because the loop changes it while earlier threads may still be starting.
    callers.emplace_back([&, i] {
      results[i] =
          answer("add_score", R"({"songHash":"00000000000000000000000000000001","score":)" +
                                  std::to_string(100 + i) + "}");
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const std::string& result : results) EXPECT_EQ(result, "null");

  const json::Value store = std::get<json::Value>(call("load_profiles", json::Value()));
  const json::Array& scores = store.find("scores")->as_array();
  ASSERT_EQ(scores.size(), 4u);
  // The threads finish in no fixed order, so order is ignored. A multiset keeps repeats: 100
  // stored twice in place of 101 would pass the size check but fail here.
  std::multiset<std::uint64_t> values;
  for (const json::Value& score : scores) values.insert(score.find("score")->as_uint());
  EXPECT_EQ(values, (std::multiset<std::uint64_t>{100, 101, 102, 103}));
}

TEST_F(Concurrency, CommandsOfEveryKindRunSideBySide) {
  add_songs({test_song(1), test_song(2)});
  install_toolchain_stand_in();
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"load_config", "null"},
      {"save_config", R"({"config":{"language":"de"}})"},
      {"reconcile_cache", "null"},  // blocking pool
      {"load_songs", R"({"params":{"filters":{},"skip":0,"take":5}})"},
      {"enqueue", R"({"target":{"kind":"hashes","hashes":["00000000000000000000000000000002"]}})"},
      {"load_analysis_queue", "null"},
      {"create_profile", R"({"name":"Bo"})"},
      {"trigger_setup", "null"},  // a worker of its own
  };
  constexpr int kRounds = 6;
  std::mutex mutex;
  std::vector<std::string> answers;
  // One promise for each submitted command, 8 * 6 = 48. Round 2, command 3 fulfils slot 2 * 8 + 3
  // = 19; no two callbacks share a slot, and setting a promise twice would throw.
  std::vector<std::promise<void>> done(commands.size() * kRounds);
  std::vector<std::thread> callers;
  for (int round = 0; round < kRounds; ++round) {
    callers.emplace_back([&, round] {
      for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& [name, payload] = commands[i];
        dispatcher_->submit(state_, name, json::parse(payload),
                            [&, slot = round * commands.size() + i](api::CommandResult result) {
                              {
                                const std::lock_guard lock(mutex);
                                answers.push_back(result_text(result));
                              }
                              done[slot].set_value();
                            });
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  // The joins show only that everything was submitted. Callbacks use this function's locals by
  // reference, so `answers` is read without the lock only after each slot has been set.
  for (auto& promise : done) promise.get_future().wait();

  ASSERT_EQ(answers.size(), commands.size() * kRounds);
  int setups_started = 0;
  for (const std::string& text : answers) {
    EXPECT_FALSE(text.starts_with("5")) << text;
    // Six rounds each trigger a setup, and one that meets another still running gets this answer.
    // Any other 4xx fails the test.
    if (text == "409 a setup is already running") continue;
    EXPECT_FALSE(text.starts_with("4")) << text;
  }
  dispatcher_.reset();  // the setup workers end
  for (const auto& event : host_->events()) {
    if (event.name == "setup-progress" && event.payload.find("\"finish\"") != std::string::npos) {
      ++setups_started;
    }
  }
  // How many setups are refused depends on timing, so only the lower bound is fixed.
  EXPECT_GE(setups_started, 1);
}

}  // namespace
}  // namespace quill::test
