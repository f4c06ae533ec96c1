/*
 * Checks the lookup of command names, the answers made from blocking work that throws, and the
 * path from a name through the dispatcher to its command. The table and blocking-work tests call
 * those functions directly, while the Dispatching tests use the state and dispatcher that ApiTest
 * builds anew for each test. Answers are compared as ApiError values or as the text from
 * `result_text`.
 */
#include "dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "dispatch/command_table.hpp"
#include "support/api_fixture.hpp"

namespace quill::test {
namespace {

using api::ApiError;
using api::BlockingWork;
using api::CommandResult;

TEST(CommandTable, HoldsEachOfTheSeventySixNamesOnce) {
  std::set<std::string_view> names;
  for (const api::CommandSpec& spec : api::command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // Compares addresses: the lookup has to give the table's own entry, not a copy or another
    // entry.
    EXPECT_EQ(api::find_command(spec.name), &spec);
  }
  EXPECT_EQ(names.size(), 76u);
}

TEST(CommandTable, MatchesNamesExactly) {
  for (const api::CommandSpec& spec : api::command_table()) {
    std::string upper(spec.name);
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    // For "load_songs" these are "Load_songs", "load_songs ", " load_songs", "load_song" and
    // "load_songss". The test therefore also fails if the table gains two names that differ only
    // by a final letter dropped or an "s" added.
    const std::string near_misses[] = {
        upper, std::string(spec.name) + " ", " " + std::string(spec.name),
        std::string(spec.name.substr(0, spec.name.size() - 1)), std::string(spec.name) + "s"};
    for (const std::string& miss : near_misses) {
      EXPECT_EQ(api::find_command(miss), nullptr) << "'" << miss << "'";
    }
  }
}

TEST(BlockingWork, TaskThatEndsWithoutAnAnswerIsAServerFault) {
  const auto throws = []() -> CommandResult { throw std::runtime_error("disk on fire"); };
  const auto throws_other = []() -> CommandResult { throw 7; };
  // The flag beside each task decides the wording: with false the message gains the "blocking
  // command failed: " prefix, with true it does not. A thrown int carries no text, so its message
  // is a fixed one. The last row leaves `expected` at its default, and that empty message marks
  // the case that succeeds.
  struct Case {
    BlockingWork work;
    ApiError expected;
  } cases[] = {
      {{throws, false}, {"blocking command failed: task failed: disk on fire", 500}},
      {{throws, true}, {"task failed: disk on fire", 500}},
      {{throws_other, false},
       {"blocking command failed: task failed with an unknown exception", 500}},
      {{[] { return CommandResult(json::Value(3)); }, false}, {}},
  };
  for (const Case& c : cases) {
    const CommandResult result = api::run_blocking_work(c.work);
    if (c.expected.message.empty()) {
      EXPECT_EQ(result_text(result), "3");
    } else {
      EXPECT_EQ(std::get<ApiError>(result), c.expected);
    }
  }
}

class Dispatching : public ApiTest {};

TEST_F(Dispatching, EveryNameReachesItsCommand) {
  for (const api::CommandSpec& spec : api::command_table()) {
    const CommandResult result = call(spec.name, json::Value());
    if (const auto* error = std::get_if<ApiError>(&result)) {
      // A command may refuse the null payload, and that still shows the name was routed. Only 404,
      // the status of an unknown command, fails.
      EXPECT_NE(error->status, 404) << spec.name << ": " << error->message;
    }
  }
}

TEST_F(Dispatching, SubmitAnswersFromTheRuntimeAndBlockingPool) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const char* name : {"load_songs_meta", "reconcile_cache", "no_such_command"}) {
    std::promise<std::pair<std::string, std::thread::id>> answered;
    dispatcher_->submit(state_, name, json::Value(), [&](CommandResult result) {
      answered.set_value({result_text(result), std::this_thread::get_id()});
    });
    // Blocks until the callback has set the value, which keeps `answered` alive for the callback
    // that refers to it. The unknown name, too, has to be answered on another thread rather than
    // inside `submit`.
    const auto [text, thread] = answered.get_future().get();
    EXPECT_NE(thread, caller) << name;
    EXPECT_FALSE(text.empty());
    if (std::string_view(name) == "no_such_command") {
      EXPECT_EQ(text, "404 unknown command no_such_command");
    }
  }
}

}  // namespace
}  // namespace quill::test
