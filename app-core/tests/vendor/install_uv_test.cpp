/*
 * Runs the uv installation against a local HTTP server that plays the release site. Tests pack a
 * fake release, publish it with a checksum, install it, then look at the vendor folder and at the
 * list of requested paths. The failure tests break one step at a time and expect that step's
 * message and no files left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "vendor/install_steps.hpp"
#include "vendor/toolchain_fixture.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core::test_vendor {
namespace {

namespace fs = std::filesystem;
using test::HttpTestResponse;

// Request paths on the test server: the "/releases" base set in the constructor plus the file
// name. The tests also compare them with the requests the server saw.
constexpr const char* kArchive = "/releases/uv-x86_64-unknown-linux-gnu.tar.gz";
constexpr const char* kChecksum = "/releases/uv-x86_64-unknown-linux-gnu.tar.gz.sha256";

class InstallUv : public VendorTest {
 protected:
  InstallUv() : server_(test::HttpTestServer::start()) {
    sources_.uv_release_base = server_->url("/releases");
  }

  // A release archive laid out like uv's: uv and uvx in a folder named after the target.
  std::string release_with(const std::string& program_name) {
    // One folder for each program name, so a release packed later in the same test does not
    // contain the program of an earlier one.
    const fs::path root = dir_ / ("release-" + program_name);
    write_fake_uv(root / "uv-x86_64-unknown-linux-gnu" / program_name);
    write_script(root / "uv-x86_64-unknown-linux-gnu" / "uvx", "exit 0\n");
    return make_tar_gz(root);
  }

  void publish(const std::string& archive, std::optional<std::string> checksum) {
    server_->set(kArchive, HttpTestResponse{.body = archive});
    if (checksum) {
      // The body follows sha256sum's output: the digest, two spaces, then the file name.
      server_->set(kChecksum,
                   HttpTestResponse{.body = *checksum + "  uv-x86_64-unknown-linux-gnu.tar.gz\n"});
    }
  }

  std::string install_error() {
    try {
      install_uv(sources_);
    } catch (const CoreError& error) {
      return error.what();
    }
    // Never equal to an expected message, so an install that wrongly succeeds shows up in the
    // comparison.
    return "(no error)";
  }

  void expect_nothing_left() {
    EXPECT_FALSE(fs::exists(vendor() / "_tmp_uv"));
    EXPECT_FALSE(fs::exists(vendor() / "uv"));
  }

  std::unique_ptr<test::HttpTestServer> server_;
  ToolchainSources sources_;
};

TEST_F(InstallUv, DownloadsChecksAndInstallsTheProgram) {
  const std::string archive = release_with("uv");
  publish(archive, sha256sum_of(archive));

  install_uv(sources_);

  // The exact list fixes the order, checksum before archive, and rules out further requests.
  EXPECT_EQ(server_->targets(), (std::vector<std::string>{kChecksum, kArchive}));
  struct stat info {};
  ASSERT_EQ(::stat((vendor() / "uv").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_FALSE(fs::exists(vendor() / "_tmp_uv"));
  // uvx lies beside uv in the archive but is not installed.
  EXPECT_FALSE(fs::exists(vendor() / "uvx"));
  // The vendor folder is the setup's own and may be cleared later.
  clear_vendor_dir();
  EXPECT_FALSE(fs::exists(vendor()));
}

TEST_F(InstallUv, AnExistingUvStartsNoDownload) {
  write_fake_uv(vendor() / "uv");
  install_uv(sources_);
  // Not even the checksum is asked for when the program is already there.
  EXPECT_TRUE(server_->targets().empty());
}

TEST_F(InstallUv, NothingIsUnpackedWithoutAMatchingChecksum) {
  const std::string archive = release_with("uv");

  // A well-formed digest of other bytes: it can be read and fails only in the comparison.
  publish(archive, sha256sum_of(archive + "tampered"));
  EXPECT_EQ(install_error(),
            "The downloaded uv-x86_64-unknown-linux-gnu.tar.gz does not match its published "
            "SHA-256 checksum");
  expect_nothing_left();

  auto bare = test::HttpTestServer::start();  // publishes the archive only
  sources_.uv_release_base = bare->url("/releases");
  bare->set(kArchive, HttpTestResponse{.body = archive});
  EXPECT_EQ(install_error(),
            "Could not download the published checksum of uv-x86_64-unknown-linux-gnu.tar.gz "
            "(HTTP status 404)");
  expect_nothing_left();
  // The install gives up after the failed checksum request; the archive, though available, is
  // never requested.
  EXPECT_EQ(bare->targets(), (std::vector<std::string>{kChecksum}));
}

TEST_F(InstallUv, FailuresCarryTheirStepsText) {
  // The archive itself is missing.
  publish("", sha256sum_of("anything"));
  // Replaces the archive that publish has just set, while its readable checksum stays. The install
  // therefore gets past the checksum and fails at the download.
  server_->set(kArchive, HttpTestResponse{.status = 404});
  EXPECT_EQ(install_error(), "The requested URL returned error: 404");
  expect_nothing_left();

  // An archive without uv, and one whose program differs in letter case only.
  for (const char* name : {"uv-installer", "UV"}) {
    SCOPED_TRACE(name);
    const std::string archive = release_with(name);
    // With a matching checksum and a valid archive, only the search for the program can fail. The
    // uvx that each release also holds must not be taken for uv.
    publish(archive, sha256sum_of(archive));
    EXPECT_EQ(install_error(), "Could not find uv in downloaded archive");
    expect_nothing_left();
  }

  // Bytes that match their checksum but are no archive.
  publish("not a tarball", sha256sum_of("not a tarball"));
  EXPECT_TRUE(install_error().starts_with("Extraction failed: "));
  expect_nothing_left();
}

}  // namespace
}  // namespace quill::core::test_vendor
