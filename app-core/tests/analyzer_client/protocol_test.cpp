/*
 * Pins the JSON exchanged with the analyzer, text for text, in both directions. Reply lines go
 * through read_server_event in one step, while the ready object is first parsed to a json::Value
 * and then decoded. On the way out, a request is built from AppConfig, changed field by field and
 * written as one line with its keys in alphabetical order. Decoding faults surface as json::Error,
 * whose exact wording is part of what is checked.
 */
#include "analyzer_client/protocol.hpp"

#include <gtest/gtest.h>

#include "analyzer_client/analyze_request.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {
namespace {

using Type = ServerEvent::Type;

TEST(ServerEvent, DecodesReplyLines) {
  struct Case {
    // Fields that a line does not set are expected at their defaults: pct 0, msg empty and kind
    // without a value.
    const char* line;
    Type type;
    std::uint32_t pct;
    const char* msg;
    std::optional<std::string> kind;
  };
  // 4294967295 is 2^32 - 1, the largest value pct can hold. A null kind and an absent one both
  // give nullopt, and an unlisted type such as hello_ack decodes to Unknown instead of throwing.
  const Case cases[] = {
      {R"({"type":"progress","pct":42})", Type::Progress, 42, "", std::nullopt},
      {R"({"type": "progress", "pct": 95, "msg": "Transcribing…", "extra": [1]})", Type::Progress,
       95, "Transcribing…", std::nullopt},
      {R"({"type":"progress","pct":4294967295})", Type::Progress, 4294967295u, "", std::nullopt},
      // Members a variant does not use are not looked at.
      {R"({"type":"done","hash":"x","pct":"not a number"})", Type::Done, 0, "", std::nullopt},
      {R"({"type":"error","kind":"oom","msg":"CUDA out of memory"})", Type::Error, 0,
       "CUDA out of memory", "oom"},
      {R"({"type":"error","kind":null})", Type::Error, 0, "", std::nullopt},
      {R"({"type":"error"})", Type::Error, 0, "", std::nullopt},
      {R"({"type":"hello_ack"})", Type::Unknown, 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ServerEvent event = read_server_event(c.line);
    EXPECT_EQ(event.type, c.type);
    EXPECT_EQ(event.pct, c.pct);
    EXPECT_EQ(event.msg, c.msg);
    EXPECT_EQ(event.kind, c.kind);
  }
}

TEST(ServerEvent, RejectsMalformedLines) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Numbers are matched by their written form, so 42.0 is refused for pct although its value is
  // whole. A repeated member is an error rather than the last one winning.
  const Case cases[] = {
      {R"({"type":"progress","pct":42.0})", "invalid type: floating point `42.0`, expected u32"},
      {R"({"type":"progress","msg":"x"})", "missing field `pct`"},
      {R"({"type":"progress","pct":1,"pct":2})", "duplicate field `pct`"},
      {R"({"type":"error","msg":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"error","kind":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"pct":1})", "missing field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected a string"},
      {R"(["progress",1])", "invalid type: sequence, expected internally tagged enum ServerEvent"},
      {"not json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      read_server_event(c.line);
      ADD_FAILURE() << "decoded";
    } catch (const json::Error& error) {
      // A null message means that the line must throw json::Error, with the wording left open.
      if (c.message != nullptr) {
        EXPECT_EQ(error.message(), c.message);
      }
    }
  }
}

TEST(ReadyHandshake, DecodesTheReadyObject) {
  // The null device becomes nullopt, and the members event and x do not disturb the decoding.
  const ReadyHandshake ready = json::decode_value(
      json::parse(R"({"event": "ready", "port": 41234, "token": "abc", "device": null, "x": 1})"),
      decode_ready_handshake);
  EXPECT_EQ(ready.port, 41234);
  EXPECT_EQ(ready.token, "abc");
  EXPECT_EQ(ready.device, std::nullopt);

  // Unlike device, the token has no default, so leaving it out is an error.
  try {
    json::decode_value(json::parse(R"({"event": "ready", "port": 1})"), decode_ready_handshake);
    ADD_FAILURE() << "decoded";
  } catch (const json::Error& error) {
    EXPECT_STREQ(error.what(), "missing field `token`");
  }
}

TEST(AnalyzeRequestLine, MembersInKeyOrderWithSettingsAndDefaults) {
  AppConfig settings;
  settings.whisper_model = "medium";
  settings.beam_size = 5;
  // Above the upper bound: 1.7 is written as 1.0 in the line below.
  settings.vocal_detection_threshold_pct = 1.7;
  AnalyzeRequest request =
      analyze_request_from_settings(settings, "/music/a \"b\".mp3", "/cache", "h");
  request.language = "De";
  request.lyrics = "/cache/h_lyrics.json";
  request.skip_transcription = true;
  // batch_size, engine, separator and align_backend were not set here, so their values are
  // defaults. skip_separation was not set either and is absent from the line.
  EXPECT_EQ(analyze_request_line(request),
            R"({"align_backend":"whisperx","audio_path":"/music/a \"b\".mp3","batch_size":8,)"
            R"("beam_size":5,"cache_path":"/cache","engine":"whisper","hash":"h","language":"De",)"
            R"("lyrics":"/cache/h_lyrics.json","model":"medium","separator":"karaoke",)"
            R"("skip_transcription":true,"type":"analyze","vocal_detection_threshold_pct":1.0})");

  struct Case {
    std::optional<double> threshold;
    const char* written;
  };
  // An unset threshold is written as 0.15, -0.2 is raised to 0.0, and 0.3 passes unchanged.
  for (const Case& c : {Case{std::nullopt, "0.15"}, Case{-0.2, "0.0"}, Case{0.3, "0.3"}}) {
    settings.vocal_detection_threshold_pct = c.threshold;
    const std::string line =
        analyze_request_line(analyze_request_from_settings(settings, "/a", "/c", "h"));
    // The closing brace fixes the end of the number, so 0.35 would not pass for 0.3.
    EXPECT_NE(line.find(std::string("\"vocal_detection_threshold_pct\":") + c.written + "}"),
              std::string::npos)
        << line;
    // Unset members are left out altogether, not written as null or false.
    EXPECT_EQ(line.find("language"), std::string::npos);
    EXPECT_EQ(line.find("skip_"), std::string::npos);
  }
}

TEST(AnalyzeRequestLine, KeyOnlyRequestAndPathsWithoutUtf8Form) {
  // The byte 0xFF cannot occur in UTF-8, so the JSON line carries U+FFFD in its place.
  AnalyzeRequest request = analyze_request_from_settings(AppConfig{}, "/m/\xff.mp3", "/c", "h");
  request.skip_separation = true;
  request.skip_transcription = true;
  const std::string line = analyze_request_line(request);
  EXPECT_NE(line.find(R"("audio_path":"/m/�.mp3")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("skip_separation":true,"skip_transcription":true,"type":"analyze")"),
            std::string::npos)
      << line;
}

TEST(HelloLine, TokenBeforeType) {
  EXPECT_EQ(json::encode_text([](json::Encoder& out) { encode_hello(out, "t\"1"); }),
            R"({"token":"t\"1","type":"hello"})");
}

}  // namespace
}  // namespace quill::core
