/*
 * Checks what the media server decides before it serves a file: token, route, CORS headers,
 * OPTIONS, connection reuse and malformed heads. It also checks the session token and the
 * process-wide server start. The MediaRouting tests talk to the fixture's server, through get and
 * fetch for ordinary requests and through raw bytes where the exact head matters. The MediaSession
 * tests use no fixture and share the process's endpoint, so EndpointBeforeAndAfterTheStart needs a
 * process in which start_media_server has not yet run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "json/writer.hpp"
#include "media_server/media_fixture.hpp"

namespace quill::test {
namespace {

using core::MediaEndpoint;

// Kept in the order sent, because the OPTIONS test compares the names as a sequence.
const std::vector<std::string> kCorsNames = {
    "Access-Control-Allow-Origin", "Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
    "Access-Control-Expose-Headers"};

void expect_cors(const MediaReply& reply) {
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, OPTIONS");
  EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "Range");
  EXPECT_EQ(reply.header("Access-Control-Expose-Headers"),
            "Content-Range, Accept-Ranges, Content-Length");
}

using MediaRouting = MediaServerTest;

TEST_F(MediaRouting, TokenAndRouteTable) {
  std::string changed = token();
  // Picks a letter that differs from the one in place, so the token is wrong but keeps its length.
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  // Writes the token's first character as a percent escape, for example 'A' (0x41) as "%41". The
  // table expects 401: the token is compared as sent, not decoded.
  const std::string escaped_first = "%" + [&] {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(token()[0]);
    return std::string{kHex[c >> 4], kHex[c & 15]};
  }() + token().substr(1);

  struct Row {
    std::string target;
    int status;
    std::string body;
  };
  // Without the exact token followed by a slash the answer is 401 whatever the route, so a caller
  // without the token learns nothing about routes. With it, a wrong route name gives 404.
  // "/local/" with an empty path does reach the local route, which refuses it with a text of its
  // own.
  const std::vector<Row> rows = {
      {"/", 401, "unauthorized"},
      {"/s", 401, "unauthorized"},
      {"/s/", 401, "unauthorized"},
      {"/x/" + token() + "/", 401, "unauthorized"},
      {"/s/" + token(), 401, "unauthorized"},
      {"/s/" + changed + "/local/", 401, "unauthorized"},
      {"/s/" + token() + "x/local/", 401, "unauthorized"},
      {"/s/" + token().substr(1) + "/local/", 401, "unauthorized"},
      {"/s/" + escaped_first + "/local/", 401, "unauthorized"},
      {"/s/" + token() + "/", 404, "unknown media route"},
      {"/s/" + token() + "/remote", 404, "unknown media route"},
      {"/s/" + token() + "/localx", 404, "unknown media route"},
      {"/s/" + token() + "/LOCAL/", 404, "unknown media route"},
      {"/s/" + token() + "//local/", 404, "unknown media route"},
      {"/s/" + token() + "/local/", 404, "file not in allowed roots"},
      {"/s/" + token() + "/local?x=/local/", 404, "unknown media route"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const MediaReply reply = get(row.target);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.body);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=UTF-8");
    expect_cors(reply);
  }
}

TEST_F(MediaRouting, ReasonPhrasesAreTheStandardOnes) {
  EXPECT_EQ(get("/").reason, "Unauthorized");
  EXPECT_EQ(get("/s/" + token() + "/").reason, "Not Found");
}

TEST_F(MediaRouting, OptionsAnswersEveryTargetWithoutToken) {
  // A GET for "/s/wrong/local/x" would be answered 401; OPTIONS is answered without looking at the
  // token.
  for (const std::string target : {"/", "/s/wrong/local/x", "/anything?at=all"}) {
    SCOPED_TRACE(target);
    const MediaReply reply = fetch(port(), "OPTIONS", target);
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    expect_cors(reply);
    // Gathers every CORS header, so one that is extra, repeated or out of order fails the
    // comparison.
    std::vector<std::string> cors;
    for (const auto& name : reply.header_names()) {
      if (name.starts_with("Access-Control-")) cors.push_back(name);
    }
    EXPECT_EQ(cors, kCorsNames);
  }
}

TEST_F(MediaRouting, KeepsTheConnectionForTheNextRequest) {
  MediaConnection connection(port());
  const std::string first = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string second = "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Both requests go out together, so the server may read the second along with the first and must
  // not lose it. The second asks for the close that ends read_to_end.
  connection.send(first + second);
  const auto answers = connection.read_to_end();
  ASSERT_TRUE(answers);
  // The raw text is searched because parse_reply would take the second answer for the body of the
  // first.
  EXPECT_TRUE(answers->starts_with("HTTP/1.1 401 Unauthorized\r\n")) << *answers;
  EXPECT_NE(answers->find("HTTP/1.1 204 No Content\r\n"), std::string::npos) << *answers;
}

TEST_F(MediaRouting, UnparsableRequestIsRefused) {
  const MediaReply reply = fetch_raw(port(), "NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(reply.status, 400);
}

// A header continued on the next line (obsolete line folding) is refused: a proxy or a
// peer may read the same head differently.
TEST_F(MediaRouting, FoldedHeaderLinesAreRefused) {
  std::ofstream(cache() / "song.mp3") << "abcdef";
  const std::string line = "GET " + local_target((cache() / "song.mp3").string()) + " HTTP/1.1\r\n";
  struct Row {
    std::string head;
    int status;
  };
  // The folds start with a space or a tab, split a Range value, hold nothing but a space, or come
  // before any header. The last row has a space and a tab inside a value, which is allowed, so the
  // file's six bytes come back.
  const std::vector<Row> rows = {
      {"Host: 1\r\nX-Note: a\r\n b\r\n", 400},
      {"Host: 1\r\nX-Note: a\r\n\tb\r\n", 400},
      {"Host: 1\r\nRange: bytes=0-\r\n 1\r\n", 400},
      {"Host: 1\r\nX-Note:\r\n \r\n", 400},
      {" Host: 1\r\n", 400},
      {"Host: 1\r\nX-Note: a b\t c\r\n", 200},
  };
  for (const Row& row : rows) {
    const MediaReply reply = fetch_raw(port(), line + row.head + "Connection: close\r\n\r\n");
    EXPECT_EQ(reply.status, row.status) << row.head;
    if (row.status == 200) {
      EXPECT_EQ(reply.body, "abcdef");
    }
  }
}

// A head whose lines end in a bare line feed never ends by the CRLF rule: it is answered 400 at
// once instead of waiting out the head time-out.
TEST_F(MediaRouting, BareLineFeedsAreRefusedAtOnce) {
  const std::string target = "/s/" + token() + "/";
  // In turn: bare line feeds throughout, a bare one in place of the blank line, and one inside a
  // head that does end in CRLF CRLF. The target alone would give 404, so a 400 shows that the head
  // itself was refused.
  for (const std::string& head :
       {"GET " + target + " HTTP/1.1\nHost: 1\n\n", "GET " + target + " HTTP/1.1\r\nHost: 1\r\n\n",
        "GET " + target + " HTTP/1.1\r\nHost: 1\nX-Note: a\r\n\r\n"}) {
    MediaConnection connection(port());
    connection.send(head);
    const auto answer = connection.read_to_end(3'000);  // far below the head time-out
    ASSERT_TRUE(answer) << head;
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 400 Bad Request\r\n")) << head << *answer;
  }
}

TEST(MediaSession, TokenIsUrlSafeBase64OfThirtyTwoBytes) {
  const std::string token = core::new_media_session_token();
  // 32 bytes are 256 bits at 6 bits a character: 42 characters carry 252 and a 43rd the last 4.
  // Padding would make it 44.
  ASSERT_EQ(token.size(), 43u);
  for (const char c : token) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  }
  EXPECT_NE(token, core::new_media_session_token());
}

TEST(MediaSession, EndpointBeforeAndAfterTheStart) {
  // Eight threads ask at the same time, each writing to its own slot, so no lock is needed. A
  // single distinct value shows that they all got the same token.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::string& slot : seen) {
    threads.emplace_back([&slot] { slot = core::media_endpoint().session_token; });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);

  const MediaEndpoint before = core::media_endpoint();
  EXPECT_EQ(before.port, 0);
  const std::uint16_t port = core::start_media_server();
  EXPECT_NE(port, 0);
  // A second start returns the port of the running server.
  EXPECT_EQ(core::start_media_server(), port);
  const MediaEndpoint after = core::media_endpoint();
  // The token handed out before the start stays the same afterwards; only the port changes.
  EXPECT_EQ(after, (MediaEndpoint{port, before.session_token}));
  // 404 and not 401 shows that this server accepts the token, as in the route table.
  EXPECT_EQ(fetch(port, "GET", "/s/" + after.session_token + "/").status, 404);

  std::string text;
  json::TextWriter writer(text);
  core::encode_media_endpoint(writer, after);
  EXPECT_EQ(text, R"({"port":)" + std::to_string(port) + R"(,"session_token":")" +
                      after.session_token + "\"}");
}

}  // namespace
}  // namespace quill::test
