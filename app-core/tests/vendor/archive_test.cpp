/*
 * Packs small trees with the system's tar, unpacks them with the code under test and looks at what
 * landed on disk; file search and SHA-256 checks are tested beside it. The fixture builds a source
 * tree and an empty destination inside the temporary folder that its base class provides. Failures
 * are checked through their message text. Published checksums come from a local HTTP server, so
 * each odd body is served on a path of its own.
 */
#include "vendor/archive.hpp"

#include <gtest/gtest.h>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "support/error_of.hpp"
#include "support/http_test_server.hpp"
#include "vendor/toolchain_fixture.hpp"

namespace quill::core::test_vendor {
namespace {

using test::error_of;

namespace fs = std::filesystem;
using test::HttpTestResponse;

// ASSERT_TRUE needs a function that returns void. A failed run ends this helper and marks the test
// as failed, but the calling test goes on.
void tar(const fs::path& folder, std::vector<std::string> args) {
  const ProcessResult result = run_process(
      ProcessSpec{.program = "/usr/bin/tar", .args = std::move(args), .working_dir = folder});
  ASSERT_TRUE(result.succeeded()) << result.stderr_data;
}

class Archive : public VendorTest {
 protected:
  // The paths below are set by their member initialisers before this body runs, and dir_ belongs
  // to the base class, so all three are ready here.
  Archive() {
    fs::create_directories(source_ / "a" / "b");
    write_file_atomically(source_ / "a" / "b" / "deep.txt", "deep");
    write_file_atomically(source_ / "top.txt", "top");
    fs::create_directories(out_);
  }
  fs::path source_ = dir_ / "source";
  fs::path out_ = dir_ / "out";
};

TEST_F(Archive, UnpacksByNameEnding) {
  tar(source_, {"-czf", (dir_ / "x.tar.gz").string(), "."});
  tar(source_, {"-cJf", (dir_ / "x.tar.xz").string(), "."});
  for (const char* name : {"x.tar.gz", "x.tar.xz"}) {
    SCOPED_TRACE(name);
    // Without emptying out_, the files from the gzip round would satisfy the checks of the xz
    // round.
    fs::remove_all(out_);
    fs::create_directories(out_);
    extract_archive(dir_ / name, out_);
    EXPECT_EQ(read_file(out_ / "a" / "b" / "deep.txt"), "deep");
    EXPECT_EQ(read_file(out_ / "top.txt"), "top");
  }
}

TEST_F(Archive, RefusesUnknownEndingsWithoutRunningTar) {
  // A valid gzip archive, so its refusal can rest on the name alone; the other three names do not
  // even exist. It has to be packed before PATH is replaced, because tar looks up gzip there.
  tar(source_, {"-czf", (dir_ / "x.tgz").string(), "."});
  // With nothing on PATH, tar could not even be started: the refusal comes first.
  test::ScopedEnv path("PATH", fake_bin().string());
  for (const char* name : {"x.tgz", "x.gz", "x.tar", "x.TAR.GZ"}) {
    EXPECT_EQ(error_of([&] { extract_archive(dir_ / name, out_); }),
              std::string("Unknown archive format: ") + (dir_ / name).string());
  }
  // The counterpart to the refusals: an accepted ending gets as far as starting tar and fails
  // there. This shows that PATH really hides tar, and that the refusals above came from the name
  // check.
  EXPECT_EQ(error_of([&] { extract_archive(dir_ / "x.tar.gz", out_); }),
            "Failed to run extraction command: No such file or directory (os error 2)");
}

TEST_F(Archive, ReportsTarsComplaint) {
  // The ending is accepted, so the complaint comes from the unpacking itself. Its wording belongs
  // to the tools, hence only the prefix and the word gzip are checked.
  write_file_atomically(dir_ / "broken.tar.gz", "this is no gzip data");
  const std::string error = error_of([&] { extract_archive(dir_ / "broken.tar.gz", out_); });
  EXPECT_TRUE(error.starts_with("Extraction failed: ")) << error;
  EXPECT_NE(error.find("gzip"), std::string::npos) << error;
}

TEST_F(Archive, MembersNeverLandOutsideTheDestination) {
  // Each archive tries another way out of out_/: a name with "..", an absolute name, and a
  // link member followed by a file written through it.
  fs::create_directories(dir_ / "evil");
  write_file_atomically(dir_ / "evil" / "payload", "owned");
  // -P keeps tar from stripping the leading "../" while packing. The transform stores payload as
  // ../escaped-dotdot, which would resolve from out_ to dir_/escaped-dotdot.
  tar(dir_ / "evil", {"-czf", (dir_ / "dotdot.tar.gz").string(), "-P",
                      "--transform=s,^payload,../escaped-dotdot,", "payload"});
  // Stored under a full path starting with a slash. The last check of this test expects the file
  // below out_ at that path without its slash, so this archive must be unpacked, not refused.
  tar(dir_ / "evil",
      {"-czf", (dir_ / "absolute.tar.gz").string(), "-P",
       "--transform=s,^payload," + (dir_ / "escaped-absolute").string() + ",", "payload"});
  fs::create_directories(dir_ / "evil" / "hop");
  fs::create_symlink(dir_.path(), dir_ / "evil" / "link");
  write_file_atomically(dir_ / "evil" / "hop" / "escaped-link", "owned");
  // The order of the members matters: link, pointing at dir_, comes first, then hop/escaped-link
  // stored as link/escaped-link. Written through the link, it would end up as dir_/escaped-link.
  tar(dir_ / "evil", {"-czf", (dir_ / "link.tar.gz").string(), "--transform=s,^hop,link,", "link",
                      "hop/escaped-link"});

  for (const char* name : {"dotdot.tar.gz", "absolute.tar.gz", "link.tar.gz"}) {
    SCOPED_TRACE(name);
    try {
      extract_archive(dir_ / name, out_);
    } catch (const CoreError&) {
      // Refusing the member is as good as keeping it inside.
    }
  }
  // The places in dir_ that the three members would reach if they got out.
  for (const char* escaped : {"escaped-dotdot", "escaped-absolute", "escaped-link"}) {
    EXPECT_FALSE(fs::exists(dir_ / escaped)) << escaped;
  }
  // What was unpacked stayed below out_.
  EXPECT_EQ(read_file(out_ / (dir_ / "escaped-absolute").relative_path()), "owned");
}

TEST_F(Archive, FindsRegularFilesByExactName) {
  fs::create_directories(dir_ / "t" / "1" / "2" / "3" / "4");
  write_file_atomically(dir_ / "t" / "1" / "2" / "3" / "4" / "uv", "deep");
  write_file_atomically(dir_ / "t" / "UV", "case differs");
  fs::create_symlink(dir_ / "t" / "UV", dir_ / "t" / "uvx");
  fs::create_directories(dir_ / "t" / "folder" / "uvx");  // a folder of that name

  EXPECT_EQ(find_file_recursive(dir_ / "t", "uv"), dir_ / "t" / "1" / "2" / "3" / "4" / "uv");
  // uvx exists twice, as a link to a regular file and as a folder, and neither counts as a match.
  EXPECT_EQ(find_file_recursive(dir_ / "t", "uvx"), std::nullopt) << "links and folders";
  // A mere prefix of a file's name does not match, and a missing start folder gives an empty
  // result, not an error.
  EXPECT_EQ(find_file_recursive(dir_ / "t", "u"), std::nullopt);
  EXPECT_EQ(find_file_recursive(dir_ / "missing", "uv"), std::nullopt);

  // uv lies five levels below t.
  EXPECT_EQ(find_file_recursive(dir_ / "t", "uv", 5), dir_ / "t" / "1" / "2" / "3" / "4" / "uv");
  // The limit counts the file's own level: 1, 2, 3, 4 and uv make five, so 4 stops one short. A
  // file directly in the start folder needs a limit of 1.
  EXPECT_EQ(find_file_recursive(dir_ / "t", "uv", 4), std::nullopt);
  EXPECT_EQ(find_file_recursive(dir_ / "t", "UV", 1), dir_ / "t" / "UV");

  // A link to a folder above would loop; it is not followed.
  fs::create_directory_symlink(dir_ / "t", dir_ / "t" / "1" / "loop");
  // A name that is nowhere makes the search go through the whole tree, so it cannot end early
  // before it meets the loop.
  EXPECT_EQ(find_file_recursive(dir_ / "t", "nothing"), std::nullopt);
}

TEST_F(Archive, PublishedChecksums) {
  auto server = test::HttpTestServer::start();
  const std::string hash = sha256sum_of("release");
  std::string upper = hash;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server->set("/plain", HttpTestResponse{.body = hash + "\n"});
  // The sha256sum layout with its binary marker "*", in upper case; the result is expected in
  // lower case.
  server->set("/named", HttpTestResponse{.body = upper + " *uv.tar.gz\n"});
  // One digit is cut off, which leaves 63 of the 64 a SHA-256 value has.
  server->set("/short", HttpTestResponse{.body = hash.substr(1) + "  uv.tar.gz\n"});
  server->set("/html", HttpTestResponse{.body = "<html>moved</html>"});

  EXPECT_EQ(fetch_published_sha256(server->url("/plain"), "uv.tar.gz"), hash);
  EXPECT_EQ(fetch_published_sha256(server->url("/named"), "uv.tar.gz"), hash);

  struct Refusal {
    const char* target;
    const char* message;
  };
  for (const Refusal& c : {
           Refusal{"/missing",
                   "Could not download the published checksum of uv.tar.gz (HTTP "
                   "status 404)"},
           Refusal{"/short",
                   "Could not read the published checksum of uv.tar.gz: it holds no "
                   "SHA-256 value"},
           Refusal{"/html",
                   "Could not read the published checksum of uv.tar.gz: it holds no "
                   "SHA-256 value"},
       }) {
    EXPECT_EQ(error_of([&] { fetch_published_sha256(server->url(c.target), "uv.tar.gz"); }),
              c.message);
  }

  write_file_atomically(dir_ / "release", "release");
  EXPECT_EQ(sha256_file(dir_ / "release"), hash);
  // Passes by not throwing: the upper-case checksum must match the same digest in lower case.
  verify_sha256(dir_ / "release", upper, "uv.tar.gz");
  EXPECT_EQ(error_of([&] { verify_sha256(dir_ / "release", sha256sum_of("other"), "uv.tar.gz"); }),
            "The downloaded uv.tar.gz does not match its published SHA-256 checksum");
}

}  // namespace
}  // namespace quill::core::test_vendor
