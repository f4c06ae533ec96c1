/*
 * Pins down the text that passes between the page and the shell. Incoming messages go through
 * parse_bridge_request, which yields a request, an error to answer with, or nothing; the test
 * folds these into one string so that a table can cover them. Outgoing messages are scripts that
 * call the page's deliver function with one JSON object. The last test covers which event names
 * may be sent.
 */
#include "webview/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "webview/event_name.hpp"

namespace quill::desktop {
namespace {

TEST(BridgeProtocol, ReadsRequestsAndAnswersBadOnes) {
  struct Case {
    const char* text;
    const char* outcome;  // "invoke <name> <args>", "host <name> <args>", "bad <error>", "drop"
  };
  // The id decides between an error and silence. With a usable id the page can be told what was
  // wrong; when the id is missing, negative or fractional, or the text is no JSON object, there is
  // no call to answer and the message is dropped. Missing args count as an empty object, but args
  // of another type are an error.
  const Case cases[] = {
      {R"({"kind":"invoke","id":7,"cmd":"frontend_ready","args":{}})", "invoke frontend_ready {}"},
      {R"({"kind":"invoke","id":8,"cmd":"dispatch_command"})", "invoke dispatch_command {}"},
      {R"({"kind":"host","id":9,"op":"window.show","args":{"label":"main"}})",
       R"(host window.show {"label":"main"})"},
      {R"({"kind":"invoke","id":10,"cmd":"x","args":[1]})",
       "bad the arguments of `x` must be an object"},
      {R"({"kind":"invoke","id":11,"args":{}})", "bad bridge message without `cmd`"},
      {R"({"kind":"shout","id":12})", "bad unknown bridge message kind"},
      {R"({"kind":"invoke","cmd":"no id"})", "drop"},
      {R"({"kind":"invoke","id":-1,"cmd":"x"})", "drop"},
      {R"({"kind":"invoke","id":1.5,"cmd":"x"})", "drop"},
      {"not json", "drop"},
      {"[1,2]", "drop"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_bridge_request(c.text);
    std::string outcome = "drop";
    if (parsed) {
      // parsed is an optional around a variant, so it is checked for a value before the variant is
      // asked which kind it holds.
      if (const auto* bad = std::get_if<BadRequest>(&*parsed)) {
        outcome = "bad " + bad->error;
      } else {
        const auto& request = std::get<BridgeRequest>(*parsed);
        outcome = std::string(request.kind == RequestKind::Invoke ? "invoke " : "host ") +
                  request.name + " " + json::to_text(request.args);
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
}

TEST(BridgeProtocol, WritesDeliveriesThePageReads) {
  // The script tests that the bridge object exists before calling it, so it does nothing on a page
  // that has not set one up.
  EXPECT_EQ(reply_ok_script(3, json::Value("ü")),
            "window.__QUILLBORANT_BRIDGE__&&window.__QUILLBORANT_BRIDGE__.deliver("
            R"({"id":3,"kind":"reply","ok":true,"value":"ü"});)");
  // An answer written as text already reaches the page as the same delivery.
  for (const char* value : {R"("ü")", R"({"a":[1,{"b":null}]})", "[]"}) {
    EXPECT_EQ(reply_ok_text_script(3, value), reply_ok_script(3, json::parse(value))) << value;
  }
  EXPECT_EQ(reply_fetch_script(3, "quillborant://localhost/.reply/t"),
            "window.__QUILLBORANT_BRIDGE__&&window.__QUILLBORANT_BRIDGE__.deliver("
            R"({"fetch":"quillborant://localhost/.reply/t","id":3,"kind":"reply","ok":true});)");
  EXPECT_NE(reply_error_script(4, "unknown command x").find(R"("error":"unknown command x")"),
            std::string::npos);
  EXPECT_NE(event_script("stems-ready", json::Value(nullptr)).find(R"("event":"stems-ready")"),
            std::string::npos);
  EXPECT_NE(channel_script(5, json::Value(1)).find(R"({"channel":5,"kind":"channel","message":1})"),
            std::string::npos);
  EXPECT_EQ(channel_id_of(json::parse(R"({"__channel":12})")), 12u);
  // Zero is not a channel id, and a bare value without the __channel key is none either.
  EXPECT_FALSE(channel_id_of(json::parse(R"({"__channel":0})")));
  EXPECT_FALSE(channel_id_of(json::parse(R"("12")")));
}

TEST(EventName, AcceptsLettersDigitsAndFourMarksOfAnyScript) {
  // The four marks are hyphen, slash, colon and underscore. Letters and digits count in other
  // scripts too, such as the Arabic digit in the last name.
  for (const char* name : {"stems-ready", "setup-progress", "a/b:c_d", "歌词-更新", "ß٣"}) {
    EXPECT_TRUE(is_deliverable_event_name(name)) << name;
  }
  // The empty name is refused, and so is the lone byte FF, which is not valid UTF-8.
  for (const char* name : {"", "with space", "dot.ted", "semi;colon", "quote'", "\xff"}) {
    EXPECT_FALSE(is_deliverable_event_name(name)) << name;
  }
}

}  // namespace
}  // namespace quill::desktop
