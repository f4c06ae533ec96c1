/*
 * Pins the stored JSON of custom backgrounds and background selections, for writing and for
 * reading. Each record is written by one encode function, which can produce text directly or fill
 * a json::Value, and read by one decode function, which takes either source. The two written forms
 * differ in key order, so the readers must accept members in any order. Tagged records may also
 * come as arrays with the tag first, and refusals are compared by their full message.
 */
#include "backgrounds/background_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "support/error_of.hpp"

namespace quill::core {
namespace {

using test::error_of;

// Goes through a json::Value, in contrast to json::decode_text. T cannot be deduced from the
// arguments, so each call names it.
template <class T, class Read>
T from_value(const std::string& text, Read read) {
  return json::decode_value(json::parse(text), read);
}

// These two records cover both kinds of source. The tests for writing, round trips and decoding
// share them, so a change here must be repeated in the expected texts below.
const CustomBackground kManagedShader{
    "0123456789abcdef0123456789abcdef", "Waves", CustomBackgroundKind::Shader,
    ManagedBackgroundFile{"0123456789abcdef0123456789abcdef.frag"}};
const CustomBackground kLinkedVideo{"id2", "Rain", CustomBackgroundKind::Video,
                                    LinkedBackgroundUrl{"https://example.com/rain.mp4"}};

TEST(BackgroundRecords, WriteForms) {
  auto background = [](const CustomBackground& b) {
    // Captures by reference, which needs an argument that outlives the returned lambda. The
    // records passed in are constants at namespace scope.
    return [&b](json::Encoder& e) { encode_custom_background(e, b); };
  };
  auto selection = [](const BackgroundSelection& s) {
    // Captures a copy, because callers pass temporaries that are gone before the encoder runs.
    return [s](json::Encoder& e) { encode_background_selection(e, s); };
  };
  // compact keeps the order in which the encoder writes the members, while value_text has them in
  // alphabetical order after the detour through json::Value.
  struct Case {
    std::string compact;
    std::string value_text;
  };
  // Each lambda has a type of its own, and std::function lets them share one table.
  const std::vector<std::pair<std::function<void(json::Encoder&)>, Case>> cases = {
      {background(kManagedShader),
       {R"({"id":"0123456789abcdef0123456789abcdef","name":"Waves","background_type":"shader",)"
        R"("source":{"kind":"managed","file_name":"0123456789abcdef0123456789abcdef.frag"}})",
        R"({"background_type":"shader","id":"0123456789abcdef0123456789abcdef","name":"Waves",)"
        R"("source":{"file_name":"0123456789abcdef0123456789abcdef.frag","kind":"managed"}})"}},
      {background(kLinkedVideo),
       {R"({"id":"id2","name":"Rain","background_type":"video",)"
        R"("source":{"kind":"url","url":"https://example.com/rain.mp4"}})",
        R"({"background_type":"video","id":"id2","name":"Rain",)"
        R"("source":{"kind":"url","url":"https://example.com/rain.mp4"}})"}},
      {selection(BuiltInShaderSelection{"aurora"}),
       {R"({"kind":"built_in_shader","id":"aurora"})",
        R"({"id":"aurora","kind":"built_in_shader"})"}},
      {selection(PixabaySelection{}), {R"({"kind":"pixabay"})", R"({"kind":"pixabay"})"}},
      {selection(CustomSelection{"id2"}),
       {R"({"kind":"custom","id":"id2"})", R"({"id":"id2","kind":"custom"})"}},
  };
  for (const auto& [encode, c] : cases) {
    EXPECT_EQ(json::encode_text(encode), c.compact);
    EXPECT_EQ(json::to_text(json::encode_value(encode)), c.value_text);
  }
  // The pretty layout keeps the encoder's member order, indents by two spaces and ends without a
  // newline.
  EXPECT_EQ(json::encode_text(background(kLinkedVideo), json::Layout::Pretty),
            "{\n  \"id\": \"id2\",\n  \"name\": \"Rain\",\n  \"background_type\": \"video\",\n"
            "  \"source\": {\n    \"kind\": \"url\",\n"
            "    \"url\": \"https://example.com/rain.mp4\"\n  }\n}");
}

TEST(BackgroundRecords, RoundTripThroughBothReaders) {
  // The text reader gets the members as written and the value reader gets them sorted, so both
  // orders must lead back to an equal record.
  for (const auto& b : {kManagedShader, kLinkedVideo}) {
    const auto write = [&](json::Encoder& e) { encode_custom_background(e, b); };
    EXPECT_EQ(
        json::decode_text(json::encode_text(write, json::Layout::Pretty), decode_custom_background),
        b);
    EXPECT_EQ(json::decode_value(json::encode_value(write), decode_custom_background), b);
  }
}

TEST(BackgroundSelectionDecode, Accepted) {
  struct Case {
    std::string text;
    BackgroundSelection expected;
  };
  // The tag may follow the members it governs, as in the second row. In an array the tag comes
  // first and the rest are the variant's members by position. Members that a variant does not use,
  // such as an id beside pixabay, are dropped.
  const std::vector<Case> cases = {
      {R"({"kind":"pixabay","id":"dropped"})", PixabaySelection{}},
      {R"({"id":"x","kind":"custom"})", CustomSelection{"x"}},
      {R"({"kind":"built_in_shader","id":"aurora","extra":{"a":[1]}})",
       BuiltInShaderSelection{"aurora"}},
      {R"(["custom","x"])", CustomSelection{"x"}},
      {R"(["pixabay"])", PixabaySelection{}},
      {R"(["built_in_shader","aurora"])", BuiltInShaderSelection{"aurora"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_value<BackgroundSelection>(c.text, decode_background_selection), c.expected)
        << c.text;
    EXPECT_EQ(json::decode_text(c.text, decode_background_selection), c.expected) << c.text;
  }
}

TEST(BackgroundSelectionDecode, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Variant names are case-sensitive. The reported length leaves out the tag: ["custom"] counts as
  // 0 and ["custom","x","y"] as 2. Too few elements name the variant in the message, while too
  // many give just the expected count.
  const std::vector<Case> cases = {
      {R"({"kind":"Custom","id":"x"})",
       "unknown variant `Custom`, expected one of `built_in_shader`, `pixabay`, `custom`"},
      {"null", "invalid type: null, expected internally tagged enum BackgroundSelection"},
      {R"({"id":"x"})", "missing field `kind`"},
      {R"({"kind":"custom"})", "missing field `id`"},
      {R"(["custom"])",
       "invalid length 0, expected struct variant BackgroundSelection::Custom with 1 element"},
      {R"(["built_in_shader"])",
       "invalid length 0, expected struct variant BackgroundSelection::BuiltInShader with 1 "
       "element"},
      {R"(["custom","x","y"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["pixabay","x"])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        error_of([&] { from_value<BackgroundSelection>(c.text, decode_background_selection); }),
        c.message)
        << c.text;
  }
}

TEST(CustomBackgroundSourceDecode, FormsAndRefusals) {
  // The tag comes second here and x belongs to no variant, yet the object decodes as a linked
  // address.
  EXPECT_EQ(from_value<CustomBackgroundSource>(R"({"url":"https://a/b","kind":"url","x":1})",
                                               decode_custom_background_source),
            CustomBackgroundSource{LinkedBackgroundUrl{"https://a/b"}});
  EXPECT_EQ(
      from_value<CustomBackgroundSource>(R"(["managed","f.png"])", decode_custom_background_source),
      CustomBackgroundSource{ManagedBackgroundFile{"f.png"}});
  struct Case {
    std::string text;
    std::string message;
  };
  // In the second row url is no member of the managed variant, so it does not stand in for
  // file_name, and the error names the missing one.
  const std::vector<Case> cases = {
      {R"({"kind":"url"})", "missing field `url`"},
      {R"({"kind":"managed","url":"x"})", "missing field `file_name`"},
      {R"({"kind":"file","file_name":"x"})", "unknown variant `file`, expected `managed` or `url`"},
      {R"(["url"])",
       "invalid length 0, expected struct variant CustomBackgroundSource::Url with 1 element"},
      {R"(["managed"])",
       "invalid length 0, expected struct variant CustomBackgroundSource::Managed with 1 element"},
      {"true",
       "invalid type: boolean `true`, expected internally tagged enum CustomBackgroundSource"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] {
                from_value<CustomBackgroundSource>(c.text, decode_custom_background_source);
              }),
              c.message)
        << c.text;
  }
}

TEST(CustomBackgroundDecode, FormsAndRefusals) {
  // By position the elements are id, name, background_type and source. The type is given as an
  // object with a single key and a null value, {"video":null}, which means the same as "video".
  EXPECT_EQ(from_value<CustomBackground>(
                R"(["id2","Rain",{"video":null},["url","https://example.com/rain.mp4"]])",
                decode_custom_background),
            kLinkedVideo);
  // The same record through the text reader, with its members reversed and an unknown one among
  // them.
  EXPECT_EQ(json::decode_text(R"({"source":{"kind":"url","url":"https://example.com/rain.mp4"},)"
                              R"("name":"Rain","extra":null,"background_type":"video","id":"id2"})",
                              decode_custom_background),
            kLinkedVideo);
  struct Case {
    std::string text;
    std::string message;
  };
  // Where several members are missing, the first in the order of the record is reported: the
  // second row lacks id, name and background_type, and the message names id.
  const std::vector<Case> cases = {
      {R"({"id":"a","name":"n","background_type":"Image","source":["url","u"]})",
       "unknown variant `Image`, expected one of `image`, `shader`, `video`"},
      {R"({"source":["url","u"]})", "missing field `id`"},
      {R"({"id":"a","name":5,"background_type":"image","source":["url","u"]})",
       "invalid type: integer `5`, expected a string"},
      {R"(["a","n","image"])",
       "invalid length 3, expected struct CustomBackground with 4 elements"},
      {"null", "invalid type: null, expected struct CustomBackground"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { from_value<CustomBackground>(c.text, decode_custom_background); }),
              c.message)
        << c.text;
  }
}

}  // namespace
}  // namespace quill::core
