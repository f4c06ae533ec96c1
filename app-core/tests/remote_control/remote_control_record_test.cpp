/*
 * Checks which JSON texts decode into a remote-control record and which are refused, and with what
 * message.
 */
#include "remote_control/remote_control_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {
namespace {

TEST(RemoteControlRecord, ReadsFromText) {
  struct Case {
    std::string text;
    std::string token;
  };
  // A missing token decodes to an empty string, unknown keys are skipped with their nested values,
  // and an array supplies the token by position.
  const std::vector<Case> cases = {
      {"{\n  \"token\": \"0123456789abcdef0123456789abcdef\"\n}",
       "0123456789abcdef0123456789abcdef"},
      {"{}", ""},
      {R"({"token":""})", ""},
      {R"({"port":1,"token":"abc","extra":{"x":[null]}})", "abc"},
      {R"(["abc"])", "abc"},
      {"[]", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::decode_text(c.text, decode_remote_control).token, c.token) << c.text;
  }
}

TEST(RemoteControlRecord, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // An explicit null is refused although a missing token is not. The last text holds a valid
  // object and fails only for what follows it.
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected struct RemoteControl"},
      {R"({"token":null})", "invalid type: null, expected a string"},
      {R"({"token":"a"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    try {
      json::decode_text(c.text, decode_remote_control);
      // Without this line a text that decodes without throwing would pass the test unnoticed.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const json::Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace quill::core
