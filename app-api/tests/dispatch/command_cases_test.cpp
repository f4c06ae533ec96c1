// Every command against the case file tests/fixtures/command_cases.jsonl: one case per line,
// run in file order over one fresh data directory, so that a case may rely on what the cases
// before it did. A case is {"command", "payload" (absent: null)} and one of
//   "answer": the exact JSON answer,
//   "includes": an object whose members the answer (an object) must have with these values,
//   "error": "<status> <message>".
// "$DATA" in a line stands for the data directory, "$SONG1" and "$SONG2" for the JSON of the
// library's songs 1 and 2. Lines starting with "#" are comments.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "dispatch/command_table.hpp"
#include "json/format.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "song/song.hpp"
#include "support/api_fixture.hpp"

namespace quill::test {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

class CommandCases : public ApiTest {
 protected:
  void SetUp() override {
    songs_ = {test_song(1), test_song(2)};
    songs_[1].is_analyzed = false;
    add_songs(songs_);
    install_toolchain_stand_in();
  }
  std::vector<core::Song> songs_;
};

TEST_F(CommandCases, AnswerAsTheCaseFileSays) {
  std::ifstream file(std::string(QUILL_SOURCE_DIR) + "/app-api/tests/fixtures/command_cases.jsonl");
  ASSERT_TRUE(file) << "case file missing";
  std::string escaped_data;
  json::write_json_escaped_str(escaped_data, data_dir().string());
  escaped_data = escaped_data.substr(1, escaped_data.size() - 2);
  const std::string song1 = core::write_song_json(songs_[0]);
  const std::string song2 = core::write_song_json(songs_[1]);

  std::set<std::string, std::less<>> covered;
  std::string line;
  int number = 0;
  int cases = 0;
  while (std::getline(file, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE("command_cases.jsonl:" + std::to_string(number));
    json::Value entry;
    try {
      entry = json::parse(replace_all(
          replace_all(replace_all(line, "$DATA", escaped_data), "$SONG1", song1), "$SONG2", song2));
    } catch (const json::Error& error) {
      ADD_FAILURE() << "unreadable case: " << error.what();
      continue;
    }
    const json::Value* command = entry.find("command");
    ASSERT_TRUE(command != nullptr && command->is_string());
    const json::Value* payload = entry.find("payload");
    const api::CommandResult result =
        call(command->as_string(), payload != nullptr ? *payload : json::Value());
    ++cases;
    if (api::find_command(command->as_string()) != nullptr) covered.insert(command->as_string());

    if (const json::Value* error = entry.find("error")) {
      EXPECT_EQ(result_text(result), error->as_string());
    } else if (const json::Value* answer = entry.find("answer")) {
      EXPECT_EQ(result_text(result), json::to_text(*answer));
    } else if (const json::Value* includes = entry.find("includes")) {
      ASSERT_FALSE(api::is_error(result)) << result_text(result);
      const json::Value got = json::parse(result_text(result));
      for (const auto& [key, value] : includes->as_object()) {
        const json::Value* member = got.find(key);
        EXPECT_TRUE(member != nullptr && *member == value)
            << key << ": " << (member ? json::to_text(*member) : "absent") << " in "
            << json::to_text(got);
      }
    } else {
      ADD_FAILURE() << "a case needs answer, includes or error";
    }
  }
  EXPECT_GT(cases, 0);
  for (const api::CommandSpec& spec : api::command_table()) {
    EXPECT_TRUE(covered.contains(spec.name)) << spec.name << " has no case";
  }
}

}  // namespace
}  // namespace quill::test
