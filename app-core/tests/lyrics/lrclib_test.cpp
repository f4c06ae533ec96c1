/*
 * Tests the lyrics search and the lyrics file made from it against a local HTTP server that
 * records requests and returns prepared bodies. A test sets the answer, calls the search with
 * options pointing at that server, then checks the candidates, the recorded requests and the log
 * lines caught from stderr. The fetch tests go one step further and look at the file written under
 * the temporary folder. Failures are expected to show as an empty list or nullopt plus a log line,
 * not as an exception.
 */
#include "lyrics/lrclib.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "library_db/library_fixture.hpp"
#include "library_db/records/song_records.hpp"
#include "support/captured_stderr.hpp"
#include "support/http_test_server.hpp"
#include "support/percent_cases.hpp"

// The lyrics service is faked on 127.0.0.1 with the answers lrclib gives to
// GET /api/search?track_name=...&artist_name=...
namespace quill::core {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A socket that accepts connections into its backlog and never answers them.
class SilentPeer {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back
  // once the socket is bound. After listen the kernel completes handshakes by itself, so a client
  // connects without an accept here and then waits for an answer that does not come.
  SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no socket for the silent peer");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

class Lrclib : public test::LibraryTest {
 protected:
  // Album and duration are the reference values for ranking: the expected ranks in the tests below
  // are measured from "Greatest Hits" and 200 seconds.
  Song song(const std::string& title = "Song", const std::string& artist = "Band") const {
    Song s = test::make_song(1);
    s.title = title;
    s.artist = artist;
    s.album = "Greatest Hits";
    s.duration_secs = 200.0;
    return s;
  }
  // The time-outs are generous, so that a slow machine does not turn an answered request into a
  // failed one.
  LrclibOptions options() const {
    return {.base_url = server_->url(""),
            .connect_timeout = std::chrono::seconds(5),
            .total_timeout = std::chrono::seconds(10)};
  }
  // The answer to the search for "Song" by "Band".
  void answer(std::string body, int status = 200) {
    // The query is part of the key, so a test using this answer also depends on title and artist
    // being sent in this order and form. Tests that register the bare path get their answer
    // whatever the query is.
    server_->set("/api/search?track_name=Song&artist_name=Band",
                 {.status = status, .body = std::move(body)});
  }
  Names tracks(const std::vector<LrclibCandidate>& candidates) const {
    Names names;
    for (const LrclibCandidate& c : candidates) names.push_back(c.track_name);
    return names;
  }
  // A missing file reads as an empty string, so a test that expects content fails on the
  // comparison.
  std::string cache_file(const std::string& name) const {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // GoogleTest builds a new fixture object for each test, so the list of recorded requests starts
  // empty and can be checked by its exact size.
  std::unique_ptr<test::HttpTestServer> server_ = test::HttpTestServer::start();
};

TEST_F(Lrclib, AsksForTitleAndArtistPercentEncoded) {
  server_->set("/api/search", {.body = "[]"});
  search_lrclib(song("AC/DC & Co", "B\xC3\xA4nd ~x.y_z-"), options());
  // The placeholder is matched with its capitals: this lower-case artist is searched for, while
  // "Unknown Artist" below is not.
  search_lrclib(song("Song", "unknown artist"), options());
  // No request without a title or for the placeholder artist.
  search_lrclib(song("", "Band"), options());
  search_lrclib(song("Song", "Unknown Artist"), options());

  const std::vector<test::RecordedRequest> requests = server_->requests();
  // Four searches were made, but just the first two may reach the server. ASSERT stops the test
  // here if the count is wrong, before the indexing below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/api/search?track_name=AC%2FDC%20%26%20Co&artist_name=B%C3%A4nd%20~x.y_z-");
  EXPECT_EQ(requests[1].target, "/api/search?track_name=Song&artist_name=unknown%20artist");
  EXPECT_NE(std::find(requests[0].headers.begin(), requests[0].headers.end(),
                      std::pair<std::string, std::string>{"User-Agent", "Quillborant/1.0"}),
            requests[0].headers.end());
}

TEST_F(Lrclib, EncodesEveryByteOutsideTheUnreservedSet) {
  server_->set("/api/search", {.body = "[]"});
  // The same text serves as title and artist, which shows that both parameters get the same
  // encoding.
  const std::string text = test::every_byte_text();
  search_lrclib(song(text, text), options());
  const std::vector<test::RecordedRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string encoded = test::percent_encoded(text, test::kUnreservedEncoding);
  EXPECT_EQ(requests[0].target, "/api/search?track_name=" + encoded + "&artist_name=" + encoded);
}

TEST_F(Lrclib, KeepsMatchesWithLyricsBestFirst) {
  // The entries mix camel case keys, snake case keys and the positional array form, with nulls and
  // an unknown key among them, and one list must accept them all. Album names match without regard
  // to case, and a null album counts as a different one.
  answer(R"([
    {"trackName": "other album", "albumName": "Other", "duration": 200.0,
     "plainLyrics": "x", "syncedLyrics": null},
    {"track_name": "snake keys", "album_name": "greatest hits", "duration_secs": 230.0,
     "plainLyrics": "a\r\n\r\n  b  \n", "synced_lyrics": "[00:01.00]a"},
    {"trackName": "blank plain", "albumName": "Greatest Hits", "duration": 200.0,
     "plainLyrics": "   "},
    {"trackName": "null plain", "albumName": null, "artistName": null, "duration": 200.04,
     "plainLyrics": null, "syncedLyrics": "[00:02.00]s"},
    {"trackName": "nothing", "albumName": "Greatest Hits", "plainLyrics": null,
     "syncedLyrics": " \n "},
    ["array form", "Band", "GREATEST HITS", 230.09, null, "c"],
    {"trackName": "close", "albumName": "Greatest Hits", "duration": 200.15, "plainLyrics": "d",
     "extra": {"ignored": true}}
  ])");
  // The capture has to exist before the search, or the log lines checked below would be missed.
  const test::CapturedStderr log;
  const std::vector<LrclibCandidate> found = search_lrclib(song(), options());

  // Ranks: close 1, snake keys 300, array form 300, other album 5000, null plain 5000 (equal
  // ranks in the service's order); the blank match counted but dropped, the empty one not
  // counted.
  EXPECT_EQ(tracks(found),
            (Names{"close", "snake keys", "array form", "other album", "null plain"}));
  EXPECT_NE(log.text().find("[lrclib] Searching: \"Song\" by \"Band\" (200s, album=\"Greatest "
                            "Hits\")"),
            std::string::npos)
      << log.text();
  // Seven entries come in and "nothing" is left out, since its plain lyrics are null and its
  // synced lyrics are blank, which makes 6. The list then holds 5, as "blank plain" has no usable
  // line.
  EXPECT_NE(log.text().find("[lrclib] Search returned 6 results with lyrics"), std::string::npos);
  // Lines are trimmed and blank ones dropped, so "a\r\n\r\n  b  \n" gives two lines without a
  // carriage return.
  EXPECT_EQ(found[1].lines, (Names{"a", "b"}));
  EXPECT_EQ(found[1].synced_lyrics, "[00:01.00]a");
  EXPECT_EQ(found[4].lines, Names{});
  EXPECT_EQ(found[4].album_name, "");

  // The null album and the absent artist end up as empty strings in the JSON, while the duration
  // keeps its fraction.
  EXPECT_EQ(json::to_text(lrclib_candidates_to_value({found[4]})),
            R"([{"album_name":"","artist_name":"","duration_secs":200.04,"lines":[],)"
            R"("synced_lyrics":"[00:02.00]s","track_name":"null plain"}])");
}

TEST_F(Lrclib, RanksByAlbumAndTenthsOfASecond) {
  const Song s = song();
  const auto rank = [&](std::string album, double duration) {
    // The album to compare with is passed already in lower case, next to the song that supplies
    // the duration.
    return rank_lrclib_candidate({.album_name = album, .duration_secs = duration}, "greatest hits",
                                 s);
  };
  EXPECT_EQ(rank("greatest hits", 230.0), 300);
  // Another album costs 5000 tenths, as much as a duration that is 500 seconds off.
  EXPECT_EQ(rank("Other", 200.0), 5000);
  EXPECT_EQ(rank("Greatest Hits", 200.09), 0);
  // The difference is cut to whole tenths, not rounded: 0.15 s is 1.5 tenths and gives 1, and 0.09
  // s above gives 0.
  EXPECT_EQ(rank("Greatest Hits", 200.15), 1);
  // A difference too large for 64 bits stops at the maximum instead of overflowing, so such a
  // match sorts last.
  EXPECT_EQ(rank("Greatest Hits", 1e300), std::numeric_limits<std::int64_t>::max());
}

TEST_F(Lrclib, FailuresGiveAnEmptyList) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string log;
  };
  // The log prefix tells which stage gave up. The oversized body is well-formed JSON, so its
  // "request failed" shows that the size limit acts before parsing. One entry with a wrong type or
  // with both spellings of a key spoils the whole answer.
  const std::vector<Case> cases = {
      {"server error", "[]", 500, "[lrclib] Search request failed: "},
      {"not found", "", 404, "[lrclib] Search request failed: "},
      {"not an array", R"({"trackName":"x"})", 200, "[lrclib] Failed to parse search results: "},
      {"both spellings", R"([{"trackName":"x","track_name":"y","plainLyrics":"a"}])", 200,
       "[lrclib] Failed to parse search results: "},
      {"duration as text", R"([{"trackName":"x","duration":"200","plainLyrics":"a"}])", 200,
       "[lrclib] Failed to parse search results: "},
      {"over 10 MiB", "[\"" + std::string((10 << 20) + 1, 'a') + "\"]", 200,
       "[lrclib] Search request failed: "},
  };
  for (const Case& c : cases) {
    answer(c.body, c.status);
    // A new capture per case keeps the log of an earlier case from satisfying this check.
    const test::CapturedStderr log;
    EXPECT_TRUE(search_lrclib(song(), options()).empty()) << c.name;
    EXPECT_NE(log.text().find(c.log), std::string::npos) << c.name << ": " << log.text();
  }
}

TEST_F(Lrclib, ASilentServerIsGivenUpAfterTheTimeOut) {
  const SilentPeer peer;
  const test::CapturedStderr log;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(search_lrclib(song(), {.base_url = peer.url(),
                                     .connect_timeout = std::chrono::milliseconds(500),
                                     .total_timeout = std::chrono::milliseconds(500)})
                  .empty());
  // The bound is far above the 500 ms time-out, so a loaded machine still passes while a search
  // that hangs does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_NE(log.text().find("[lrclib] Search request failed: "), std::string::npos) << log.text();
}

TEST_F(Lrclib, SearchesForTheLibrarySongOfAHash) {
  server_->set("/api/search", {.body = R"([{"trackName":"hit","plainLyrics":"la"}])"});
  const Song stored = song();
  // The search starts from a hash alone, so the song has to be in the library first for its title
  // and artist to be found.
  insert_songs_batch(std::vector<Song>{stored});
  EXPECT_EQ(tracks(search_lrclib_lyrics(stored.file_hash, options())), Names{"hit"});
  EXPECT_TRUE(search_lrclib_lyrics(std::string(32, 'a'), options()).empty());
  // Still one request: the unknown hash ends in an empty list before the server is asked.
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(Lrclib, FetchWritesTheBestMatchWithLinesAsTheLyricsFile) {
  const Song s = song();
  const fs::path file = dir_ / (s.file_hash + "_lyrics.json");
  // The best match has synced lyrics only: it gives nothing to align.
  answer(R"([{"trackName":"synced only","albumName":"Greatest Hits","duration":200,
               "syncedLyrics":"[00:01.00]x"},
              {"trackName":"plain","albumName":"Other","duration":210.04,"plainLyrics":"one\ntwo"}])");
  const test::CapturedStderr log;
  // The synced match ranks first with 0, but has no lines. The plain one ranks 5000 + 100 and is
  // taken, its 10.04 s difference being logged as 10.0s.
  EXPECT_EQ(fetch_lyrics_for_analysis(s, dir_.path(), options()), file);
  EXPECT_EQ(cache_file(s.file_hash + "_lyrics.json"),
            "{\n  \"lines\": [\n    \"one\",\n    \"two\"\n  ]\n}");
  EXPECT_NE(
      log.text().find("[lrclib] Picked \"plain\" from \"Other\" (duration 210s, delta 10.0s)"),
      std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("[lrclib] Extracted 2 lines"), std::string::npos);
  EXPECT_NE(log.text().find("[lrclib] Lyrics saved to " + file.string()), std::string::npos);

  // An existing file is used as it is, without a request.
  const std::size_t asked = server_->requests().size();
  // This text is not valid lyrics JSON, so getting the path back with the content unchanged shows
  // that an existing file is neither parsed nor rewritten.
  std::ofstream(file) << "anything";
  EXPECT_EQ(fetch_lyrics_for_analysis(s, dir_.path(), options()), file);
  EXPECT_EQ(server_->requests().size(), asked);
  EXPECT_EQ(cache_file(s.file_hash + "_lyrics.json"), "anything");
}

TEST_F(Lrclib, FetchWritesNothingWithoutLines) {
  const Song s = song();
  answer(R"([{"trackName":"synced only","syncedLyrics":"[00:01.00]x"}])");
  EXPECT_EQ(fetch_lyrics_for_analysis(s, dir_.path(), options()), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / (s.file_hash + "_lyrics.json")));

  // The file cannot be written: a folder stands at its name.
  answer(R"([{"trackName":"t","plainLyrics":"x"}])");
  // The folder does not count as an existing lyrics file: the fetch goes on to the write, which
  // fails and is logged.
  fs::create_directory(dir_ / (s.file_hash + "_lyrics.json"));
  const test::CapturedStderr log;
  EXPECT_EQ(fetch_lyrics_for_analysis(s, dir_.path(), options()), std::nullopt);
  EXPECT_NE(log.text().find("[lrclib] Failed to write lyrics: "), std::string::npos) << log.text();
}

}  // namespace
}  // namespace quill::core
