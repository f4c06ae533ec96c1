/*
 * Checks how a pairing token is created, kept or replaced in a JSON file, and how a token and an
 * address become a link and an SVG QR code. The fixture tests share one file: its environment
 * override points the data path at a temporary directory, so load_remote_control can be called
 * repeatedly against it, as successive starts would. The other tests pass fixed tokens and
 * addresses and need no such file. The last one shells out to rsvg-convert and zbarimg, so both
 * must be installed.
 */
#include "remote_control/pairing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "platform/file_io.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

class PairingTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "remote-control.json"; }
  // Written readable by everyone, as an editor or a copy may leave it.
  void write(const std::string& text) {
    std::ofstream(file()) << text;
    fs::permissions(file(), fs::perms(0644));
  }
  // Masking with 0777 drops the file type bits, so the result compares directly with a value such
  // as 0600.
  unsigned mode() const {
    struct stat info {};
    EXPECT_EQ(::stat(file().c_str(), &info), 0);
    return info.st_mode & 0777;
  }

  test::TempDir dir_;
  // Declared after dir_ because its initialiser reads dir_.path(); members are built in
  // declaration order and destroyed in reverse, so the override also ends before the directory
  // does.
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", dir_.path().string()};
};

TEST_F(PairingTest, FirstStartWritesAPrivateTokenThatLaterStartsKeep) {
  const std::string token = load_remote_control();
  EXPECT_TRUE(is_well_formed_token(token)) << token;
  EXPECT_EQ(read_file(file()), "{\n  \"token\": \"" + token + "\"\n}");
  EXPECT_EQ(mode(), 0600u);
  // An equal token alone would not show that the file was left untouched, so the write time is
  // compared too.
  const auto before = fs::last_write_time(file());
  EXPECT_EQ(load_remote_control(), token);
  EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(PairingTest, TokensOfAnotherFormAreReplaced) {
  // In turn: no token, an empty one, a short one, 32 hex digits in upper case, text that is not
  // JSON, and a number. None of them makes the load fail; each yields a fresh token.
  for (const std::string text :
       {"{}", R"({"token":""})", R"({"token":"abc"})",
        R"({"token":"0123456789ABCDEF0123456789ABCDEF"})", "not json", R"({"token":7})"}) {
    write(text);
    const std::string token = load_remote_control();
    EXPECT_TRUE(is_well_formed_token(token)) << text;
    EXPECT_EQ(read_file(file()), "{\n  \"token\": \"" + token + "\"\n}") << text;
    // A new token is a new secret: never left readable by others.
    EXPECT_EQ(mode(), 0600u) << text;
  }
  // An unknown key beside a well-formed token is no reason to replace it.
  write(R"({"token":"00112233445566778899aabbccddeeff","other":1})");
  EXPECT_EQ(load_remote_control(), "00112233445566778899aabbccddeeff");
}

// A valid token in a file others can read (an old copy, an editor's save, a restored backup)
// is kept, and the file is made private again at every start.
TEST_F(PairingTest, AKeptTokenIsMadePrivate) {
  const std::string text = R"({"token":"00112233445566778899aabbccddeeff"})";
  for (const unsigned bits : {0644u, 0666u, 0640u, 0604u}) {
    write(text);
    fs::permissions(file(), fs::perms(bits));
    EXPECT_EQ(load_remote_control(), "00112233445566778899aabbccddeeff") << std::oct << bits;
    EXPECT_EQ(mode(), 0600u) << std::oct << bits;
    // The text is compact, while a newly written file is indented, so equality shows that just the
    // mode changed.
    EXPECT_EQ(read_file(file()), text) << std::oct << bits;
  }
}

TEST(Pairing, LinkAndInfoUseTheInjectedAddress) {
  const std::string token = "00112233445566778899aabbccddeeff";
  std::string text;
  // Without an address both keys stay present as null.
  json::TextWriter(text).value(build_remote_control_info(token, [] { return std::nullopt; }));
  EXPECT_EQ(text, R"({"qrSvg":null,"url":null})");
  const json::Value info = build_remote_control_info(token, [] { return "192.168.1.20"; });
  EXPECT_EQ(info.find("url")->as_string(), "http://192.168.1.20:64449/q?t=" + token);
  EXPECT_TRUE(info.find("qrSvg")->is_string());
  EXPECT_EQ(build_remote_control_info(token, [] { return "192.168.1.20"; }), info);
}

TEST(Pairing, OnlyLoopbackMeansNoAddress) {
  // A probe toward this machine itself picks the loopback interface, which never counts.
  EXPECT_EQ(detect_lan_address("127.0.0.1"), std::nullopt);
  EXPECT_EQ(detect_lan_address("not an address"), std::nullopt);
}

TEST(Pairing, QrSvgShape) {
  const std::string url = "http://192.168.1.20:64449/q?t=00112233445566778899aabbccddeeff";
  const auto svg = render_qr_svg(url);
  ASSERT_TRUE(svg);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*svg, m, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re")));
  EXPECT_EQ(m[1], m[2]);
  const int n = std::stoi(m[1]);
  // The drawing starts at 3,3, so a margin of 3 on both sides accounts for the 6. A version 1 code
  // has 21 modules and a width of 27: 27 - 6 - 17 = 4, which divides by 4.
  EXPECT_EQ((n - 6 - 17) % 4, 0) << "a QR code is 17 + 4 * version modules wide";
  EXPECT_TRUE(svg->starts_with(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(n) + " " +
      std::to_string(n) + "\" shape-rendering=\"crispEdges\"><rect width=\"" + std::to_string(n) +
      "\" height=\"" + std::to_string(n) + "\" fill=\"#fff\"/><path d=\"M3 3h1v1h-1z"));
  EXPECT_TRUE(svg->ends_with("\" fill=\"#000\"/></svg>"));
  EXPECT_EQ(svg->find('\n'), std::string::npos);
}

// The code read back by a real decoder after rasterising the SVG.
TEST(Pairing, QrSvgDecodesBackToTheLink) {
  const std::string url = "http://10.1.2.3:64449/q?t=00112233445566778899aabbccddeeff";
  test::TempDir dir;
  // The stream is a temporary that closes at the end of this statement, so the converter below
  // reads a complete file.
  std::ofstream(dir / "code.svg") << *render_qr_svg(url);
  const std::string png = (dir / "code.png").string();
  const std::string rasterise =
      "rsvg-convert -w 400 -h 400 -o '" + png + "' '" + (dir / "code.svg").string() + "'";
  ASSERT_EQ(std::system(rasterise.c_str()), 0);
  const std::string decode = "zbarimg -q --raw '" + png + "' 2>/dev/null";
  FILE* pipe = ::popen(decode.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  // With --raw the decoder prints the payload without a symbology prefix, followed by a newline.
  EXPECT_EQ(out, url + "\n");
}

}  // namespace
}  // namespace quill::core
