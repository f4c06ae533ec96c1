/*
 * Pins down the JSON form of CachePaths and of two narrow views of config.json. Encoding is
 * compared with exact output in compact, pretty and parsed-value form. Decoding runs tables of
 * accepted and rejected texts, and the error messages are compared word for word, so rewording one
 * breaks a test. The two views each pick a single key out of the configuration and pass over the
 * rest.
 */
#include "paths/cache_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "paths/config_views.hpp"

namespace quill::core {
namespace {

using std::filesystem::path;

// Encodes without whitespace. A json::Error from the encoder passes straight through, which the
// test for non-Unicode paths relies on.
std::string compact(const CachePaths& paths) {
  return json::encode_text([&](json::Encoder& e) { encode_cache_paths(e, paths); });
}

TEST(CachePathsEncode, WritesAllFourKeysInOrder) {
  struct Case {
    CachePaths paths;
    std::string text;
  };
  // An unset path is written as null and its key is kept. The last row fills the fields by
  // position, so it also fixes their declaration order: songs, videos, models, vendor.
  const std::vector<Case> cases = {
      {{}, R"({"songs":null,"videos":null,"models":null,"vendor":null})"},
      {{.videos = path("/srv/videos")},
       R"({"songs":null,"videos":"/srv/videos","models":null,"vendor":null})"},
      // Relative and empty texts are written as they stand; resolving happens on reading.
      {{path("stems"), path(""), path("/m"), path("./v")},
       R"({"songs":"stems","videos":"","models":"/m","vendor":"./v"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.paths), c.text);
  }
}

TEST(CachePathsEncode, PrettyAndValueForms) {
  const CachePaths paths{.videos = path("/v")};
  EXPECT_EQ(json::encode_text([&](json::Encoder& e) { encode_cache_paths(e, paths); },
                              json::Layout::Pretty),
            "{\n  \"songs\": null,\n  \"videos\": \"/v\",\n  \"models\": null,\n"
            "  \"vendor\": null\n}");
  const json::Value value =
      json::encode_value([&](json::Encoder& e) { encode_cache_paths(e, paths); });
  // The value form does not keep the order of writing: its keys come out sorted, with models first
  // and videos last. That is why the expected text differs from the pretty form above.
  EXPECT_EQ(json::to_text(value), R"({"models":null,"songs":null,"vendor":null,"videos":"/v"})");
}

TEST(CachePathsEncode, RejectsPathWithoutUnicodeText) {
  // The byte 0xFF never occurs in valid UTF-8, so this path cannot become JSON text. It must raise
  // an error and not be written in altered form.
  const CachePaths paths{.models = path(std::string("/m\xff"))};
  try {
    compact(paths);
    FAIL() << "expected an encoding error";
  } catch (const json::Error& e) {
    EXPECT_EQ(e.message(), "path contains invalid UTF-8 characters");
  }
}

// Every decoding case runs through both readers: the text of config.json and a parsed value.
CachePaths from_text(const std::string& text) {
  return json::decode_text(text, decode_cache_paths);
}
CachePaths from_value(const std::string& text) {
  return json::decode_value(json::parse(text), decode_cache_paths);
}

TEST(CachePathsDecode, AcceptedForms) {
  struct Case {
    std::string text;
    CachePaths expected;
  };
  // An object may leave out keys, and unknown ones such as "other" are skipped together with their
  // nested content. An array is read by position, so ["a","b","c","d"] gives songs "a" and vendor
  // "d".
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"songs":null,"videos":null,"models":null,"vendor":null})", {}},
      {"[null,null,null,null]", {}},
      {R"({"songs":"/s"})", {.songs = path("/s")}},
      {R"({"vendor":"v","other":[1,{"x":2}],"songs":"/s"})",
       {.songs = path("/s"), .vendor = path("v")}},
      {R"(["a","b","c","d"])", {path("a"), path("b"), path("c"), path("d")}},
      // An empty text stays in the record; it only counts as absent once resolved.
      {R"({"songs":""})", {.songs = path("")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(from_text(c.text), c.expected);
    EXPECT_EQ(from_value(c.text), c.expected);
  }
}

TEST(CachePathsDecode, RejectedForms) {
  struct Case {
    std::string text;
    std::string text_error;   // message of the text reader, without its position
    std::string value_error;  // message of the value reader
  };
  // The array form must have all four elements, although an object may omit any key. An element
  // may be null, but a number is refused in either form.
  const std::vector<Case> cases = {
      {R"(["/s"])", "invalid length 1, expected struct CachePaths with 4 elements",
       "invalid length 1, expected struct CachePaths with 4 elements"},
      {"[1,null,null,null]", "invalid type: integer `1`, expected path string",
       "invalid type: integer `1`, expected path string"},
      {R"({"songs":5})", "invalid type: integer `5`, expected path string",
       "invalid type: integer `5`, expected path string"},
      {"5", "invalid type: integer `5`, expected struct CachePaths",
       "invalid type: integer `5`, expected struct CachePaths"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      from_text(c.text);
      // ADD_FAILURE lets the test go on. FAIL would return from it and skip the value reader and
      // the remaining rows.
      ADD_FAILURE() << "text accepted";
    } catch (const json::Error& e) {
      EXPECT_EQ(e.message(), c.text_error);
    }
    try {
      from_value(c.text);
      ADD_FAILURE() << "value accepted";
    } catch (const json::Error& e) {
      EXPECT_EQ(e.message(), c.value_error);
    }
  }
}

// Takes the decoder as a parameter so that both view tests can share it. If decoding succeeds it
// returns "accepted", which matches no expected message, so the comparison fails with readable
// output.
template <class Fn>
std::string text_error(const std::string& text, Fn decode) {
  try {
    json::decode_text(text, decode);
  } catch (const json::Error& e) {
    return e.message();
  }
  return "accepted";
}

TEST(ConfigViews, DataPathOnlyConfig) {
  struct Case {
    std::string text;
    std::optional<path> expected;
  };
  // Only data_path is examined: the row with "cache_paths":5 is still accepted. A broken
  // neighbouring setting therefore cannot hide a good data path.
  const std::vector<Case> accepted = {
      {"{}", std::nullopt},
      {R"({"data_path":null})", std::nullopt},
      {R"({"data_path":"/d","cache_paths":5,"x":{}})", path("/d")},
      {R"(["lib"])", path("lib")},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::decode_text(c.text, decode_data_path_only_config).data_path, c.expected);
  }
  // A repeated key is an error even when both values are valid; neither of them wins. A null is
  // fine as the value of data_path but not as the whole document.
  const std::vector<std::pair<std::string, std::string>> rejected = {
      {R"({"data_path":3})", "invalid type: integer `3`, expected path string"},
      {R"({"data_path":"/a","data_path":"/b"})", "duplicate field `data_path`"},
      {"[]", "invalid length 0, expected struct DataPathOnlyConfig with 1 element"},
      {"[true]", "invalid type: boolean `true`, expected path string"},
      {"null", "invalid type: null, expected struct DataPathOnlyConfig"},
  };
  for (const auto& [text, message] : rejected) {
    EXPECT_EQ(text_error(text, decode_data_path_only_config), message) << text;
  }
}

TEST(ConfigViews, PathsOnlyConfig) {
  struct Case {
    std::string text;
    std::optional<CachePaths> expected;
  };
  // In the array form the outer array stands for the configuration with its one field, and the
  // inner one for the four paths. The second inner element is therefore videos.
  const std::vector<Case> accepted = {
      {"{}", std::nullopt},
      {R"({"cache_paths":null,"data_path":7})", std::nullopt},
      {R"({"cache_paths":{"songs":"/s"}})", CachePaths{.songs = path("/s")}},
      {R"([[null,"/v",null,null]])", CachePaths{.videos = path("/v")}},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::decode_text(c.text, decode_paths_only_config).cache_paths, c.expected);
  }
  // Faults inside the nested record surface unchanged, such as the repeated "songs". An array that
  // is too long gives a different message from one that is too short: after the one expected
  // element, the rest counts as trailing characters.
  const std::vector<std::pair<std::string, std::string>> rejected = {
      {R"({"cache_paths":5})", "invalid type: integer `5`, expected struct CachePaths"},
      {R"({"cache_paths":{},"cache_paths":{}})", "duplicate field `cache_paths`"},
      {R"({"cache_paths":{"songs":"/a","songs":"/b"}})", "duplicate field `songs`"},
      {"[]", "invalid length 0, expected struct PathsOnlyConfig with 1 element"},
      {"[null,null]", "trailing characters"},
      {"\"x\"", "invalid type: string \"x\", expected struct PathsOnlyConfig"},
  };
  for (const auto& [text, message] : rejected) {
    EXPECT_EQ(text_error(text, decode_paths_only_config), message) << text;
  }
}

}  // namespace
}  // namespace quill::core
