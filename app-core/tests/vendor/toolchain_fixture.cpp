/*
 * Gives the vendor tests a data folder of their own and a shell script that stands in for uv. The
 * script logs its arguments and creates just enough files for later steps; uv_calls reads that log
 * back. Two free helpers pack release archives and compute digests with system tools.
 */
#include "vendor/toolchain_fixture.hpp"

#include <fstream>
#include <sstream>

#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace quill::core::test_vendor {

namespace fs = std::filesystem;

// The environment variable is set from data_, so data_ must be declared before data_env_ in the
// class.
VendorTest::VendorTest() : data_env_("QUILLBORANT_DATA_PATH", data_.string()) {
  fs::create_directories(data_);
  fs::create_directories(fake_bin());
}

void VendorTest::write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  write_file_atomically(path, "#!/bin/sh\n" + body, 0755);
}

// Each argument is logged with a trailing \037 byte, and a newline ends the call. Logging comes
// before the FAKE_UV_FAIL check, so refused calls are recorded too. That variable matches any part
// of the joined arguments and leads to exit code 2.
void VendorTest::write_fake_uv(const fs::path& path) const {
  // Absolute tool paths: tests may leave only the fake folder on PATH.
  write_script(path, R"(log=')" + uv_log().string() + R"('
prev=
for arg in "$@"; do
  printf '%s\037' "$arg" >> "$log"
  if [ "$prev" = --excludes ]; then /bin/cat "$arg" >> "$log.excludes"; fi
  prev=$arg
done
printf '\n' >> "$log"
if [ -n "$FAKE_UV_FAIL" ]; then
  case "$*" in *"$FAKE_UV_FAIL"*) echo "uv refused: $FAKE_UV_FAIL" >&2; exit 2;; esac
fi
case "$1" in
  python)
    bin="$5/cpython-3.10.16-linux-x86_64-gnu/bin"
    /bin/mkdir -p "$bin" && printf '#!/bin/sh\necho ok\n' > "$bin/python3.10" && /bin/chmod +x "$bin/python3.10" && /bin/ln -s python3.10 "$bin/python3";;
  venv)
    /bin/mkdir -p "$2/bin" && /bin/ln -s "$4" "$2/bin/python";;
esac
exit 0
)");
}

// Splits the log again, one call per line. As the separator follows each argument, "venv\037x\037"
// gives two fields and no empty third one. Without a log the result is empty.
std::vector<Args> VendorTest::uv_calls() const {
  std::vector<Args> calls;
  std::ifstream in(uv_log());
  std::string line;
  while (std::getline(in, line)) {
    Args args;
    std::string arg;
    std::istringstream fields(line);
    while (std::getline(fields, arg, '\037')) args.push_back(arg);
    calls.push_back(args);
  }
  return calls;
}

// Must agree with the path that the fake's python command builds below its fifth argument.
fs::path VendorTest::installed_python() const {
  return vendor() / "python" / "cpython-3.10.16-linux-x86_64-gnu" / "bin" / "python3.10";
}

std::string make_tar_gz(const fs::path& folder) {
  // The archive goes beside the folder, not into it, so tar does not pack its own output.
  const fs::path archive = folder.parent_path() / (folder.filename().string() + ".tar.gz");
  const ProcessResult result = run_process(ProcessSpec{
      .program = "/usr/bin/tar",
      .args = {"-czf", archive.string(), "-C", folder.string(), "."},
  });
  EXPECT_TRUE(result.succeeded()) << result.stderr_data;
  return read_file(archive).value_or("");
}

// The digest comes from the system's sha256sum, so expected values do not depend on the code under
// test.
std::string sha256sum_of(const std::string& bytes) {
  test::TempDir dir;
  write_file_atomically(dir / "data", bytes);
  const ProcessResult result =
      run_process(ProcessSpec{.program = "/usr/bin/sha256sum", .args = {(dir / "data").string()}});
  EXPECT_TRUE(result.succeeded());
  // The output starts with 64 hex digits; the file name after them is dropped.
  return result.stdout_data.substr(0, 64);
}

}  // namespace quill::core::test_vendor
