/*
 * Tests the table of packed front-end files: finding a file by request target, unpacking it, and
 * answering with the right type and cache header. Table builds a small front end in memory, packs
 * each file with deflate_raw and hands the entries to EmbeddedFiles, so that the expected bytes
 * are known. Requests go straight to serve_frontend_fallback without a network. The last test
 * looks into the table built into the program instead.
 */
#include "static_files/embedded_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/deflate_raw.hpp"

namespace quill::server {
namespace {

// A front end of a few files, as the build step would store them.
struct Table {
  // `index.html` must stay last, because the constructor leaves it out by dropping the last
  // element.
  std::vector<std::pair<std::string, std::string>> files = {
      {"assets/index-Bv2z3b-o.js", "console.log(1)"},
      {"favicon.png", "PNG"},
      {"index.html", "<html>app</html>"},
  };
  std::vector<std::vector<unsigned char>> packed;
  std::vector<EmbeddedFileData> entries;

  explicit Table(bool with_index = true) {
    if (!with_index) files.pop_back();
    // All files are packed before the first entry is made, so the buffers that the entries are
    // built from no longer move.
    for (const auto& [name, content] : files) packed.push_back(test::deflate_raw(content));
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The third value is the size before packing, not the size of the packed bytes.
      entries.push_back({files[i].first, packed[i], files[i].second.size()});
    }
  }
};

// Throws if the answer holds another kind of response, which fails the test that asked.
const TextResponse& text(const Response& r) {
  return std::get<TextResponse>(r);
}

TEST(EmbeddedFiles, LookupAndAnswers) {
  Table table;
  const EmbeddedFiles files(table.entries);
  struct Case {
    std::string target;
    std::string body;
    std::string type;
    std::string cache;
  };
  // 365 days of 86,400 seconds. Only the row under `assets/` gets it; the icon and the page carry
  // no cache header.
  const std::string year = "public, max-age=31536000, immutable";
  // The query is cut off, a backslash counts as a slash, and extra leading slashes are dropped.
  // Names are otherwise matched as written: `/FAVICON.PNG` and `/favicon%2Epng` find no file and
  // get the page instead.
  const std::vector<Case> cases = {
      {"/assets/index-Bv2z3b-o.js", "console.log(1)", "text/javascript", year},
      {"/assets\\index-Bv2z3b-o.js?x=1", "console.log(1)", "text/javascript", year},
      {"//favicon.png", "PNG", "image/png", ""},
      {"/FAVICON.PNG", "<html>app</html>", "text/html", ""},
      {"/favicon%2Epng", "<html>app</html>", "text/html", ""},
      {"/", "<html>app</html>", "text/html", ""},
      {"/q", "<html>app</html>", "text/html", ""},
  };
  for (const auto& c : cases) {
    const Response r = serve_frontend_fallback(files, http::verb::get, c.target);
    EXPECT_EQ(text(r).result_int(), 200u) << c.target;
    EXPECT_EQ(text(r).body(), c.body) << c.target;
    EXPECT_EQ(std::string(text(r)[http::field::content_type]), c.type) << c.target;
    // Beast gives an empty string for a field that is not there, so the empty rows stand for no
    // header.
    EXPECT_EQ(std::string(text(r)[http::field::cache_control]), c.cache) << c.target;
  }
  const Response post = serve_frontend_fallback(files, http::verb::post, "/q");
  EXPECT_EQ(text(post).result_int(), 405u);
  EXPECT_EQ(text(post).body(), "");
}

TEST(EmbeddedFiles, WithoutIndexTheDeveloperIsTold) {
  Table table(false);
  const EmbeddedFiles files(table.entries);
  const Response r = serve_frontend_fallback(files, http::verb::get, "/q");
  EXPECT_EQ(text(r).result_int(), 404u);
  EXPECT_NE(text(r).body().find("npm run build"), std::string::npos);
  EXPECT_EQ(text(r).find(http::field::content_type), text(r).end());
}

TEST(EmbeddedFiles, ConcurrentFirstLookupsShareOneInflation) {
  Table table;
  const EmbeddedFiles files(table.entries);
  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  std::vector<std::shared_ptr<const std::string>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = files.lookup("index.html"); });
  }
  for (auto& t : threads) t.join();
  // Compares pointers, not text: the threads must all hold the very same unpacked string.
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(*seen[0], "<html>app</html>");
}

// The suffix decides, whatever its case. The dot in `a.dir/noext` belongs to the directory and
// starts no suffix, so that name gets the general type.
TEST(EmbeddedFiles, MimeTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"assets/NotoSansCJKsc-Regular-DxgKpThH.otf", "application/font-sfnt"},
      {"assets/index-B1tvd5cO.css", "text/css"},
      {"assets/success-C3ZztwOv.mp3", "audio/mpeg"},
      {"apple-touch-icon.PNG", "image/png"},
      {"LICENSE", "application/octet-stream"},
      {"a.dir/noext", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST(EmbeddedFiles, TheBuiltInTableHasAPage) {
  const auto index = EmbeddedFiles::builtin().lookup("index.html");
  // Must stop the test on null, since the next line reads through the pointer.
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->find("<html"), std::string::npos);
}

}  // namespace
}  // namespace quill::server
