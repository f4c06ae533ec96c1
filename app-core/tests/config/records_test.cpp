// Nested settings records: library source, window state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/library_source.hpp"
#include "config/window_state.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "support/error_of.hpp"

namespace quill::core {
namespace {

using test::error_of;

// Decoding failures leave here as exceptions, so a caller that expects one must wrap the call, as
// RejectsMalformedSources does with error_of.
LibrarySource source_from_text(std::string_view text) {
  return json::decode_text(text, decode_library_source);
}

// Text comes out in the order in which encode_library_source emits the members, without spaces, so
// callers can compare it byte for byte.
std::string compact(const LibrarySource& source) {
  return json::encode_text([&](json::Encoder& e) { encode_library_source(e, source); });
}

// Each row is decoded, written again and compared as exact text, which fixes the member order of
// the output whatever the order of the input. A jellyfin source without library_ids is written
// with an empty list, while a list holding one empty string keeps that element.
TEST(LibrarySource, ReadsEveryKindAndWritesKindFirst) {
  struct Case {
    const char* name;
    const char* input;
    const char* written;
  };
  // In the array rows the kind comes first and the fields follow in written order. For plex,
  // "b","s","m","u","t","c" land in base_url, server_name, machine_id, username, access_token and
  // client_id, and the inner list in section_ids.
  const Case cases[] = {
      {"folder, kind last", R"({"path":"/music","kind":"folder"})",
       R"({"kind":"folder","path":"/music"})"},
      {"extra member dropped", R"({"kind":"folder","path":"/m","extra":{"x":[1,null]}})",
       R"({"kind":"folder","path":"/m"})"},
      {"jellyfin without library_ids",
       R"({"kind":"jellyfin","base_url":"http://j","user_id":"u","username":"n","access_token":"t","device_id":"d"})",
       R"({"kind":"jellyfin","base_url":"http://j","user_id":"u","username":"n","access_token":"t","device_id":"d","library_ids":[]})"},
      {"jellyfin all empty",
       R"({"kind":"jellyfin","base_url":"","user_id":"","username":"","access_token":"","device_id":"","library_ids":[""]})",
       R"({"kind":"jellyfin","base_url":"","user_id":"","username":"","access_token":"","device_id":"","library_ids":[""]})"},
      {"navidrome, empty password",
       R"({"password":"","username":"n","base_url":"http://n","kind":"navidrome"})",
       R"({"kind":"navidrome","base_url":"http://n","username":"n","password":""})"},
      {"plex, empty sections",
       R"({"kind":"plex","base_url":"b","server_name":"s","machine_id":"m","username":"u","access_token":"t","client_id":"c","section_ids":[]})",
       R"({"kind":"plex","base_url":"b","server_name":"s","machine_id":"m","username":"u","access_token":"t","client_id":"c","section_ids":[]})"},
      {"folder array", R"(["folder","/m"])", R"({"kind":"folder","path":"/m"})"},
      {"jellyfin array without library_ids", R"(["jellyfin","b","u","n","t","d"])",
       R"({"kind":"jellyfin","base_url":"b","user_id":"u","username":"n","access_token":"t","device_id":"d","library_ids":[]})"},
      {"plex array", R"(["plex","b","s","m","u","t","c",["1","2"]])",
       R"({"kind":"plex","base_url":"b","server_name":"s","machine_id":"m","username":"u","access_token":"t","client_id":"c","section_ids":["1","2"]})"},
  };
  for (const Case& c : cases) {
    // The rows share the same assertion lines, so only the trace tells which row failed.
    SCOPED_TRACE(c.name);
    const LibrarySource source = source_from_text(c.input);
    EXPECT_EQ(compact(source), c.written);
    // The value form reads the same record.
    EXPECT_EQ(json::decode_value(json::parse(c.input), decode_library_source), source);
  }
}

// A field that may be missing in one kind can be required in another: jellyfin accepts a missing
// library_ids, but plex without section_ids is an error. A library_ids that is present must be a
// sequence, so null is refused.
TEST(LibrarySource, RejectsMalformedSources) {
  struct Case {
    const char* name;
    const char* input;
    const char* message;
  };
  // Lengths in the array messages leave out the kind: the plex array of seven entries reports 6 of
  // 7 fields, and ["folder"] reports 0 of 1. Kinds are matched with their case, so Folder is
  // unknown.
  const Case cases[] = {
      {"no kind", R"({"path":"/m"})", "missing field `kind`"},
      {"kind in other case", R"({"kind":"Folder","path":"/m"})",
       "unknown variant `Folder`, expected one of `folder`, `jellyfin`, `navidrome`, `plex`"},
      {"plex without section_ids",
       R"({"kind":"plex","base_url":"b","server_name":"s","machine_id":"m","username":"u","access_token":"t","client_id":"c"})",
       "missing field `section_ids`"},
      {"plex without client_id",
       R"({"kind":"plex","base_url":"b","server_name":"s","machine_id":"m","username":"u","access_token":"t","section_ids":[]})",
       "missing field `client_id`"},
      {"navidrome without password", R"({"kind":"navidrome","base_url":"b","username":"u"})",
       "missing field `password`"},
      {"library_ids null",
       R"({"kind":"jellyfin","base_url":"","user_id":"","username":"","access_token":"","device_id":"","library_ids":null})",
       "invalid type: null, expected a sequence"},
      {"token not a string",
       R"({"kind":"navidrome","base_url":"b","username":"u","password":null})",
       "invalid type: null, expected a string"},
      {"not an object", "7",
       "invalid type: integer `7`, expected internally tagged enum LibrarySource"},
      {"short plex array", R"(["plex","b","s","m","u","t","c"])",
       "invalid length 6, expected struct variant LibrarySource::Plex with 7 elements"},
      {"short folder array", R"(["folder"])",
       "invalid length 0, expected struct variant LibrarySource::Folder with 1 element"},
      {"short navidrome array", R"(["navidrome","b"])",
       "invalid length 1, expected struct variant LibrarySource::Navidrome with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { source_from_text(c.input); }), c.message);
  }
}

// The value form orders keys alphabetically, which puts kind between device_id and library_ids
// instead of at the front as in the text form.
TEST(LibrarySource, ValueFormSortsKeysAndCredentialIsTheKindsOwn) {
  LibrarySource jellyfin = LibrarySource::Jellyfin{"b", "u", "n", "tok", "d", {"L"}};
  EXPECT_EQ(
      json::to_text(
          json::encode_value([&](json::Encoder& e) { encode_library_source(e, jellyfin); })),
      R"({"access_token":"tok","base_url":"b","device_id":"d","kind":"jellyfin","library_ids":["L"],"user_id":"u","username":"n"})");

  // ASSERT stops the test here on null; with EXPECT the next line would go on to dereference the
  // pointer.
  ASSERT_NE(jellyfin.credential(), nullptr);
  EXPECT_EQ(*jellyfin.credential(), "tok");
  LibrarySource navidrome = LibrarySource::Navidrome{"b", "u", "pw"};
  // The credential is the password for navidrome and the access token for jellyfin and plex.
  EXPECT_EQ(*navidrome.credential(), "pw");
  LibrarySource plex = LibrarySource::Plex{"b", "s", "m", "u", "ptok", "c", {}};
  // The token is the fifth initialiser, directly before client_id, so distinct strings are needed
  // to show which of the two is returned.
  EXPECT_EQ(*plex.credential(), "ptok");
  LibrarySource folder = LibrarySource::Folder{"/m"};
  // A folder has no credential, so callers have to check for null before they dereference the
  // result.
  EXPECT_EQ(folder.credential(), nullptr);
}

TEST(LibrarySource, FolderPathWithoutTextFormCannotBeWritten) {
  // The byte 0xff cannot occur in UTF-8. Building the source with it works; the error comes only
  // when the path is written as JSON text.
  const LibrarySource folder = LibrarySource::Folder{std::string("/m/\xff")};
  EXPECT_EQ(error_of([&] { compact(folder); }), "path contains invalid UTF-8 characters");
}

// Width and height may be missing or null on input and both become an empty optional, which is
// written back as null. Unknown members such as other are dropped.
TEST(WindowState, ReadsObjectsAndArraysAndWritesAllThreeMembers) {
  struct Case {
    const char* input;
    WindowState expected;
    const char* written;
  };
  // The initialisers of expected run width, height, maximized, the same order as the array form.
  // 4294967295 is the largest value a u32 holds and must survive unchanged.
  const Case cases[] = {
      {R"({"maximized":true})",
       {std::nullopt, std::nullopt, true},
       R"({"width":null,"height":null,"maximized":true})"},
      {R"({"height":720,"maximized":false,"width":1280,"other":"x"})",
       {1280, 720, false},
       R"({"width":1280,"height":720,"maximized":false})"},
      {R"({"width":null,"height":4294967295,"maximized":false})",
       {std::nullopt, 4294967295U, false},
       R"({"width":null,"height":4294967295,"maximized":false})"},
      {"[1280,720,false]", {1280, 720, false}, R"({"width":1280,"height":720,"maximized":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const WindowState state = json::decode_text(c.input, decode_window_state);
    EXPECT_EQ(state, c.expected);
    // Starting with text in the buffer shows that the writer appends; one that cleared or
    // overwrote the string would lose the prefix.
    std::string buffer = "prefix:";
    write_window_state_json(state, buffer);
    EXPECT_EQ(buffer, std::string("prefix:") + c.written);
  }
  // Keys of the value form are sorted, so height comes before width here, unlike in the rows
  // above.
  EXPECT_EQ(json::to_text(window_state_to_value({1, std::nullopt, true})),
            R"({"height":null,"maximized":true,"width":1})");
}

TEST(WindowState, RejectsMalformedStates) {
  struct Case {
    const char* input;
    const char* message;
  };
  // 4294967296 is one more than a u32 can hold and is reported as a bad value, not a bad type. The
  // array form needs its third entry because maximized is required; the number 1 does not pass for
  // true.
  const Case cases[] = {
      {R"({"width":1280,"height":720})", "missing field `maximized`"},
      {R"({"width":4294967296,"maximized":false})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"maximized":1})", "invalid type: integer `1`, expected a boolean"},
      {"null", "invalid type: null, expected struct WindowState"},
      {"[1280,720]", "invalid length 2, expected struct WindowState with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of([&] { json::decode_text(c.input, decode_window_state); }), c.message);
  }
}

}  // namespace
}  // namespace quill::core
