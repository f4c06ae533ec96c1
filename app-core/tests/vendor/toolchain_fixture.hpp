#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/http_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core::test_vendor {

using Args = std::vector<std::string>;

// A fresh data directory whose vendor directory is <data>/vendor (nothing created yet).
class VendorTest : public ::testing::Test {
 protected:
  VendorTest();

  std::filesystem::path vendor() const { return data_ / "vendor"; }
  // The folder for fake programs that tests put on PATH.
  std::filesystem::path fake_bin() const { return tools_ / "bin"; }

  // Writes an executable shell script.
  static void write_script(const std::filesystem::path& path, const std::string& body);

  // A fake uv at `path` that appends its arguments to uv_log() (and the content of an
  // --excludes file to excludes_log()) and does what the real one would leave behind: "python
  // install" makes an interpreter under --install-dir (one that answers any script with "ok"),
  // "venv" makes <venv>/bin/python (a link to --python, as uv does). When $FAKE_UV_FAIL is set and
  // occurs in the command line it writes "uv refused: <text>" to standard error and exits with 2.
  void write_fake_uv(const std::filesystem::path& path) const;
  // The recorded uv calls, one list of arguments per call.
  std::vector<Args> uv_calls() const;
  std::filesystem::path uv_log() const { return tools_ / "uv.log"; }
  std::filesystem::path excludes_log() const { return tools_ / "uv.log.excludes"; }

  // The interpreter that the fake uv installs.
  std::filesystem::path installed_python() const;

  test::TempDir dir_;
  std::filesystem::path data_ = dir_ / "data";
  std::filesystem::path tools_ = dir_ / "tools";
  test::ScopedEnv data_env_;
};

// A .tar.gz made by the system's tar from the files of `folder`.
std::string make_tar_gz(const std::filesystem::path& folder);
// SHA-256 in hex as sha256sum computes it.
std::string sha256sum_of(const std::string& bytes);

}  // namespace quill::core::test_vendor
