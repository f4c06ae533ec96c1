/*
 * Checks which files on disk the webview may be given and how its addresses turn into files. The
 * fixture builds a base folder with two media folders, an outside folder and symbolic links
 * between them, then allows the two media folders; the scope learns the base folder through a
 * callback. Here allow_directory answers nothing on success and a value on refusal, while resolve
 * answers a path for a file that may be served. The last two tests need no folders: they pass
 * fixed strings to the address functions.
 */
#include "webview/asset_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "webview/app_scheme.hpp"

namespace quill::desktop {
namespace {

namespace fs = std::filesystem;

// base/            the base and data directory: settings and secrets, never served
//   .secret_seed  config.json
//   cache/a.mp3    backgrounds/b.png    backgrounds/seed.png -> ../.secret_seed
//   backgrounds/out.png -> <outside>/o.png    backgrounds/inside.png -> ../cache/a.mp3
class AssetScopeTest : public ::testing::Test {
 protected:
  // Static because the scope's callback captures nothing and so cannot reach a member. SetUp
  // assigns it anew for each test, after scope_ has been constructed, so the callback has to look
  // the path up when it is called.
  static fs::path& base() {
    static fs::path path;
    return path;
  }
  void SetUp() override {
    base() = dir_ / "base";
    fs::create_directories(base() / "cache");
    fs::create_directories(base() / "backgrounds");
    fs::create_directories(dir_ / "outside");
    for (const auto& file : {base() / ".secret_seed", base() / "config.json",
                             base() / "cache" / "a.mp3", base() / "cache" / ".secret_seed",
                             base() / "backgrounds" / "b.png", dir_ / "outside" / "o.png"}) {
      std::ofstream(file) << "x";
    }
    // A relative link target counts from the link's own folder: backgrounds/../.secret_seed is the
    // file directly in the base folder.
    fs::create_symlink("../.secret_seed", base() / "backgrounds" / "seed.png");
    fs::create_symlink(dir_ / "outside" / "o.png", base() / "backgrounds" / "out.png");
    fs::create_symlink("../cache/a.mp3", base() / "backgrounds" / "inside.mp3");
    ASSERT_EQ(scope_.allow_directory(base() / "cache"), std::nullopt);
    ASSERT_EQ(scope_.allow_directory(base() / "backgrounds"), std::nullopt);
  }

  test::TempDir dir_;
  AssetScope scope_{[] { return std::vector<fs::path>{base()}; }};
};

TEST_F(AssetScopeTest, ServesMediaInsideItsFoldersOnly) {
  struct Case {
    fs::path requested;
    bool served;
  };
  // The rows with ".." are refused whatever they lead to: backgrounds/../cache/a.mp3 names a file
  // that is served as cache/a.mp3. Links are judged by their target instead, so inside.mp3 passes
  // and out.png does not. Lying in an allowed folder is not enough either, as cache/.secret_seed
  // shows.
  const Case cases[] = {
      {base() / "cache" / "a.mp3", true},
      {base() / "backgrounds" / "b.png", true},
      {base() / "backgrounds" / "inside.mp3", true},  // a link that stays inside
      {base() / "backgrounds" / ".." / "cache" / "a.mp3", false},
      {base() / "cache" / ".." / ".secret_seed", false},
      {base() / ".secret_seed", false},
      {base() / "config.json", false},
      {base() / "cache" / ".secret_seed", false},
      {base() / "backgrounds" / "seed.png", false},  // a picture's name, the secret's bytes
      {base() / "backgrounds" / "out.png", false},
      {dir_ / "outside" / "o.png", false},
      {base() / "cache" / "missing.mp3", false},
      {"cache/a.mp3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope_.resolve(c.requested).has_value(), c.served) << c.requested;
  }
}

TEST_F(AssetScopeTest, RefusesFoldersHoldingTheSettings) {
  EXPECT_TRUE(scope_.allow_directory(base()).has_value());
  EXPECT_TRUE(scope_.allow_directory(dir_.path()).has_value());
  EXPECT_TRUE(scope_.allow_directory("relative/folder").has_value());
  EXPECT_EQ(scope_.allow_directory(dir_ / "outside"), std::nullopt);
  // Allowing the folder makes a file served that the table above refuses. The answer is the
  // canonical path, so the expected side is made canonical too, in case the temporary folder is
  // itself reached through a link.
  EXPECT_EQ(scope_.resolve(dir_ / "outside" / "o.png"), fs::canonical(dir_ / "outside" / "o.png"));
}

TEST(AssetUri, DecodesThePercentEncodedPath) {
  // %2F gives the slashes and %C3%BC the two UTF-8 bytes of ü.
  EXPECT_EQ(asset_path_from_uri("quillborant-asset://localhost/%2Fhome%2Fj%C3%BCrgen%2Fa%20b.png"),
            fs::path("/home/jürgen/a b.png"));
  EXPECT_EQ(asset_path_from_uri("quillborant-asset://localhost/%2Fa.png?x=1"), fs::path("/a.png"));
  EXPECT_FALSE(asset_path_from_uri("quillborant-asset://other/%2Fa.png"));
  // A NUL byte would end the path early in C file calls, and the byte FF cannot occur in UTF-8;
  // both give no path.
  EXPECT_FALSE(asset_path_from_uri("quillborant-asset://localhost/%2Fa%00.png"));
  EXPECT_FALSE(asset_path_from_uri("quillborant-asset://localhost/%2F%FF.png"));
}

TEST(AppScheme, AnswersFilesAndFallsBackToTheIndex) {
  FrontendFiles files;
  files.lookup = [](std::string_view name) -> std::shared_ptr<const std::string> {
    if (name == "index.html") return std::make_shared<const std::string>("<index>");
    if (name == "assets/app.js") return std::make_shared<const std::string>("js");
    return nullptr;
  };
  files.content_type = [](std::string_view name) { return std::string(name); };
  struct Case {
    const char* path;
    const char* body;
  };
  // The path is decoded and its query cut off before the lookup, so /assets%2Fapp.js finds
  // assets/app.js. A name the lookup does not know gets the index with status 200, even one that
  // looks like an asset; 404 is left for when the index is missing too.
  for (const Case& c : {Case{"/", "<index>"}, Case{"/assets/app.js", "js"},
                        Case{"/assets%2Fapp.js", "js"}, Case{"/playback?session=1", "<index>"},
                        Case{"/settings", "<index>"}, Case{"/assets/missing.js", "<index>"}}) {
    const SchemeAnswer answer = answer_app_request(files, c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(*answer.body, c.body) << c.path;
  }
  FrontendFiles none{[](std::string_view) { return std::shared_ptr<const std::string>(); },
                     [](std::string_view) { return std::string(); }};
  EXPECT_EQ(answer_app_request(none, "/").status, 404);

  EXPECT_TRUE(is_app_origin_uri("quillborant://localhost/playback?session=1"));
  EXPECT_TRUE(is_app_origin_uri("quillborant://localhost"));
  // The host must match as a whole; beginning with localhost is not enough.
  EXPECT_FALSE(is_app_origin_uri("quillborant://localhost.evil/"));
  EXPECT_FALSE(is_app_origin_uri("https://localhost/"));
}

}  // namespace
}  // namespace quill::desktop
