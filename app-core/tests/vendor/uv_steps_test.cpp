/*
 * Runs the toolchain setup steps against shell scripts that stand in for uv, nvidia-smi and
 * ffmpeg, and compares the recorded uv command lines, the log text and the error messages with
 * what is expected. The fixture points PATH at the folder of fakes and builds the expected
 * argument lists. A test puts its fakes in place first, calls the steps in setup order
 * (interpreter, venv, packages) and then reads the uv log. That log grows with each call, so tests
 * delete it where they need a fresh count. The nvidia-smi fake decides whether the package step
 * takes the CPU or the CUDA path.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "support/error_of.hpp"
#include "vendor/analyzer_scripts.hpp"
#include "vendor/install_steps.hpp"
#include "vendor/toolchain_fixture.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core::test_vendor {
namespace {

using test::error_of;

namespace fs = std::filesystem;

// These two serve as text in the recorded command lines; the tests start no server for them.
constexpr const char* kIndex = "http://127.0.0.1:9/simple";
constexpr const char* kTorchBase = "http://127.0.0.1:9/torch";

class UvSteps : public VendorTest {
 protected:
  // PATH is replaced as a whole, so a real nvidia-smi or ffmpeg on the machine cannot be picked
  // up, and a program absent from fake_bin() counts as not installed.
  UvSteps() : path_("PATH", fake_bin().string()) {
    sources_.package_index = kIndex;
    sources_.pytorch_index_base = kTorchBase;
  }

  // A fake nvidia-smi that exits with `probe_exit` when called without arguments and answers
  // the compute-capability query with `answer` and `query_exit`.
  void fake_nvidia_smi(int probe_exit, int query_exit, const std::string& answer) {
    // The %b format expands backslash escapes, so an answer written "12.0\\n" in C++ reaches the
    // script as 12.0\n and is printed with a real line break. The answer stands in single quotes
    // and must not contain one. Any arguments but the exact query exit with 9, which makes a
    // changed query look like a failed one.
    write_script(fake_bin() / "nvidia-smi",
                 "if [ $# -eq 0 ]; then echo 'GPU 0: Fake'; exit " + std::to_string(probe_exit) +
                     "; fi\n"
                     "[ \"$1 $2\" = '--query-gpu=compute_cap --format=csv,noheader' ] || exit 9\n"
                     "printf '%b' '" +
                     answer + "'; exit " + std::to_string(query_exit) + "\n");
  }

  Args python_install() const {
    return {"python", "install", "3.10", "--install-dir", (vendor() / "python").string()};
  }
  Args venv() const {
    return {"venv", (vendor() / "venv").string(), "--python", installed_python().string()};
  }
  Args build_deps() const {
    return {"pip",      "install", "cython==3.3.2",   "setuptools==84.2.1",
            "--python", python(),  "--default-index", kIndex};
  }
  // The CPU and CUDA installs differ in the two package arguments and in the trailing --excludes.
  // The order of the list matters, since tests compare whole argument vectors.
  Args analyzer_packages(const char* audio_separator, const char* onnxruntime,
                         bool excluding = false) const {
    Args args = {"pip",
                 "install",
                 "demucs==4.1.0",
                 "whisperx==3.8.7rc1",
                 "soundfile==0.14.0",
                 "huggingface_hub==2.7.0",
                 "transformers==5.20.2",
                 audio_separator,
                 "onnx-asr==0.12.0",
                 onnxruntime,
                 "fugashi[unidic-lite]==1.5.2",
                 "pykakasi==2.3.0",
                 "jieba==0.42.1",
                 "pypinyin==0.55.0",
                 "ToJyutping==3.2.0",
                 "hangul-romanize==0.1.0",
                 "nagisa==0.3.0",
                 "soynlp==0.0.493",
                 "--python",
                 python(),
                 "--default-index",
                 kIndex};
    if (excluding) add_excludes(args);
    return args;
  }
  // The package step deletes this file before it returns, so tests check its path here and its
  // content through excludes_log().
  void add_excludes(Args& args) const {
    args.push_back("--excludes");
    args.push_back((vendor() / "uv-excludes.txt").string());
  }
  // --reinstall-package makes uv replace a copy of the package that is already installed, such as
  // one an earlier install brought in. The variant name ends the index path: "cu128" gives
  // <base>/whl/cu128.
  Args cuda_torch(const std::string& cuda) const {
    return {"pip",
            "install",
            "--reinstall-package",
            "torch",
            "--reinstall-package",
            "torchaudio",
            "--reinstall-package",
            "torchvision",
            "torch==2.10.0",
            "torchaudio==2.10.0",
            "torchvision==0.25.0",
            "--python",
            python(),
            "--index-url",
            std::string(kTorchBase) + "/whl/" + cuda};
  }
  // NeMo comes from the default index, unlike the PyTorch install before it, and needs the
  // exclusion again because it is a separate resolution.
  Args nemo() const {
    Args args = {"pip",      "install", "nemo_toolkit[asr]==3.0.0",
                 "--python", python(),  "--default-index",
                 kIndex};
    add_excludes(args);
    return args;
  }
  // The interpreter installed, the venv made on it, and nothing logged yet.
  void make_venv() {
    // Needs the fake uv in place. The interpreter comes first because create_venv() fails when it
    // finds none.
    install_python();
    create_venv();
    // Drops the two setup calls, so that uv_calls() starts with the first package install.
    fs::remove(uv_log());
  }
  // Spelled out from vendor() instead of taken from venv_python_path(), so the expected arguments
  // do not depend on the code under test.
  std::string python() const { return (vendor() / "venv" / "bin" / "python").string(); }

  test::ScopedEnv path_;
  ToolchainSources sources_;
};

// The setup's steps after the downloads, on a machine without an NVIDIA GPU.
TEST_F(UvSteps, CpuToolchainEndToEnd) {
  write_script(fake_bin() / "ffmpeg", "exit 0\n");
  install_ffmpeg();
  write_fake_uv(vendor() / "uv");
  install_python();
  create_venv();
  install_python_packages(sources_);
  extract_analyzer_scripts();
  // Everything but the marker is in place here, so this shows that the marker alone completes the
  // setup.
  EXPECT_FALSE(is_ready());
  write_ready_marker();
  EXPECT_TRUE(is_ready());

  // Without nvidia-smi on PATH the package step stops after two installs: no PyTorch from the CUDA
  // index and no NeMo.
  EXPECT_EQ(uv_calls(), (std::vector<Args>{
                            python_install(), venv(), build_deps(),
                            analyzer_packages("audio-separator==0.47.1", "onnxruntime==1.23.2")}));
  EXPECT_FALSE(fs::exists(excludes_log()));
  // read_symlink gives the stored target without following it, so this checks that the link names
  // the program found on PATH.
  EXPECT_EQ(fs::read_symlink(vendor() / "ffmpeg"), fake_bin() / "ffmpeg");
  EXPECT_EQ(fs::read_symlink(venv_python_path()), installed_python());

  // Every step but the package install skips what is in place.
  fs::remove(uv_log());
  install_ffmpeg();
  install_python();
  create_venv();
  EXPECT_TRUE(uv_calls().empty());
}

// With a GPU the CUDA build of ONNX Runtime is the only one: the CPU build, which a package
// asks for by name, is kept out of both resolutions that could bring it in.
TEST_F(UvSteps, CudaAddsPyTorchAndNemoAndOneOnnxRuntime) {
  write_fake_uv(vendor() / "uv");
  make_venv();
  // 12.0 selects cu128, which the expected PyTorch install below carries in its index.
  fake_nvidia_smi(0, 0, "12.0\\n");
  install_python_packages(sources_);
  EXPECT_EQ(uv_calls(), (std::vector<Args>{build_deps(),
                                           analyzer_packages("audio-separator[gpu]==0.47.1",
                                                             "onnxruntime-gpu==1.23.2", true),
                                           cuda_torch("cu128"), nemo()}));
  // One line for each call that passed --excludes: the analyzer packages and NeMo. The fake copied
  // the content while the file still existed.
  EXPECT_EQ(read_file(excludes_log()), "onnxruntime\nonnxruntime\n");
  EXPECT_FALSE(fs::exists(vendor() / "uv-excludes.txt"));
}

// The step fails, naming the package, when the installed environment cannot import what the
// analyzer imports (the check itself is tested with a real interpreter in its own suite).
TEST_F(UvSteps, PackagesThatDoNotLoadFailTheStep) {
  write_fake_uv(vendor() / "uv");
  make_venv();
  // The venv's python is a link to this file, so rewriting it after make_venv() changes what the
  // import check runs. The script prints each module name before its import, so the last name
  // ahead of the error line, torch, is the one to blame.
  write_script(installed_python(),
               "echo numpy; echo torch; echo 'error: OSError: libtorch_cuda.so: cannot open'; "
               "exit 3\n");
  EXPECT_EQ(error_of([&] { install_python_packages(sources_); }),
            "The installed package torch does not work: importing torch failed with OSError: "
            "libtorch_cuda.so: cannot open");
  // Both CPU installs had run by then; the import check comes after them.
  EXPECT_EQ(uv_calls().size(), 2u);
}

// Each row gives the fake's behaviour, the expected index and a piece of the log. The rows place
// the switch from cu126 to cu128 above 9.0 and no higher than 10.0. A failed probe means CPU,
// whereas a failed or unreadable query still means CUDA, with cu126. 4294967296 is 2^32, one more
// than 32 unsigned bits can hold.
TEST_F(UvSteps, GpuDetection) {
  struct Case {
    const char* name;
    bool present;
    int probe_exit;
    int query_exit;
    const char* answer;
    const char* cuda;  // nullptr: CPU
    const char* log;
  };
  const char* fallback = "[vendor] Could not query compute capability, falling back to cu126";
  const Case cases[] = {
      {"no nvidia-smi", false, 0, 0, "", nullptr,
       "[vendor] GPU detection: CPU (nvidia-smi not found)"},
      {"probe fails", true, 1, 0, "8.6", nullptr, "[vendor] nvidia-smi not found on PATH"},
      {"query fails", true, 0, 3, "8.6", "cu126", fallback},
      {"8.6", true, 0, 0, "8.6\\n", "cu126", "[vendor] GPU compute capability: 8.6\n"},
      {"9.0", true, 0, 0, "9.0", "cu126", "[vendor] GPU detection: CUDA (index "},
      {"10.0", true, 0, 0, "10.0", "cu128", "[vendor] GPU compute capability: 10.0\n"},
      {"12.0 padded", true, 0, 0, "  12.0 \\n", "cu128", "[vendor] GPU compute capability: 12.0\n"},
      {"plus sign", true, 0, 0, "+10.0", "cu128", "[vendor] nvidia-smi found on PATH"},
      {"no dot", true, 0, 0, "12", "cu128", "[vendor] GPU compute capability: 12\n"},
      {"first card decides", true, 0, 0, "8.6\\n12.0\\n", "cu126", "capability: 8.6\n12.0\n"},
      {"first card decides (newer)", true, 0, 0, "12.0\\n8.6\\n", "cu128",
       "capability: 12.0\n8.6\n"},
      {"empty", true, 0, 0, "", "cu126", fallback},
      {"text", true, 0, 0, "[N/A]", "cu126", fallback},
      {"negative", true, 0, 0, "-1.0", "cu126", fallback},
      {"too large", true, 0, 0, "4294967296.0", "cu126", fallback},
      {"two signs", true, 0, 0, "++10.0", "cu126", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake of the previous row must go, or a row with present == false would still find it.
    // Removing a missing file is no error.
    fs::remove(fake_bin() / "nvidia-smi");
    if (c.present) fake_nvidia_smi(c.probe_exit, c.query_exit, c.answer);
    ::testing::internal::CaptureStderr();
    const GpuVariant variant = detect_gpu_variant(sources_);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.cuda == nullptr) {
      // A default-constructed variant stands for the CPU.
      EXPECT_EQ(variant, GpuVariant{});
    } else {
      EXPECT_EQ(variant, (GpuVariant{.kind = GpuVariant::Kind::Cuda,
                                     .index_url = std::string(kTorchBase) + "/whl/" + c.cuda}));
      EXPECT_NE(log.find(std::string("[vendor] GPU detection: CUDA (index ") + kTorchBase +
                         "/whl/" + c.cuda + ")"),
                std::string::npos)
          << log;
    }
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

TEST_F(UvSteps, FailuresQuoteUvsStandardError) {
  write_fake_uv(vendor() / "uv");
  struct Case {
    const char* fail_on;  // occurs only in the command line of the step under test
    std::function<void()> step;
    const char* message;
  };
  const auto packages = [&] { install_python_packages(sources_); };
  // In each packages row the installs before the refused one succeed. With "demucs", for example,
  // the build deps pass and the second call is refused, so the message prefix shows which install
  // failed.
  const Case cases[] = {
      {"python install", [] { install_python(); },
       "uv python install failed: uv refused: python install\n"},
      {"cython", packages, "Build deps install failed: uv refused: cython\n"},
      {"demucs", packages, "Package install failed: uv refused: demucs\n"},
      {"torch==", packages, "CUDA PyTorch install failed: uv refused: torch==\n"},
      {"nemo_toolkit", packages, "NeMo install failed: uv refused: nemo_toolkit\n"},
  };
  // A capability of 8.6 selects the CUDA path; without it the PyTorch and NeMo rows would have no
  // call to refuse.
  fake_nvidia_smi(0, 0, "8.6");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_on);
    test::ScopedEnv fail("FAKE_UV_FAIL", c.fail_on);
    EXPECT_EQ(error_of(c.step), c.message);
  }

  // Without an interpreter create_venv() would fail on its own search before it reached uv.
  install_python();
  {
    test::ScopedEnv fail("FAKE_UV_FAIL", "venv");
    EXPECT_EQ(error_of([] { create_venv(); }), "uv venv failed: uv refused: venv\n");
  }

  // Later installs never run after a failed one.
  fs::remove(uv_log());
  {
    test::ScopedEnv fail("FAKE_UV_FAIL", "cython");
    EXPECT_THROW(install_python_packages(sources_), CoreError);
  }
  // The refused call is itself logged, hence one. The nvidia-smi fake is still there, so a full
  // run would have logged four.
  EXPECT_EQ(uv_calls().size(), 1u);
}

TEST_F(UvSteps, MissingPrerequisites) {
  // No uv in the vendor folder.
  EXPECT_EQ(error_of([] { install_python(); }),
            "Failed to run uv: No such file or directory (os error 2)");
  // The cause is the same as above, but the prefix names the step that could not start uv.
  EXPECT_EQ(error_of([&] { install_python_packages(sources_); }),
            "Failed to install build deps: No such file or directory (os error 2)");
  // No installed interpreter for the venv (and none more than five levels down counts).
  fs::create_directories(vendor() / "python" / "1" / "2" / "3" / "4" / "5");
  // The folder named 5 is five levels below python, which puts this file on the sixth, just out of
  // the search's reach.
  write_file_atomically(vendor() / "python" / "1" / "2" / "3" / "4" / "5" / "python3.10", "");
  EXPECT_EQ(error_of([] { create_venv(); }),
            "Could not find installed Python \u2014 run python install first");
  // No ffmpeg on PATH.
  EXPECT_EQ(error_of([] { install_ffmpeg(); }),
            "Could not find ffmpeg on PATH; install ffmpeg with the system's package manager and "
            "run the setup again");
  // symlink_status does not follow links, so a dangling link left by the failed step would be
  // noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vendor() / "ffmpeg")));

  // An existing venv interpreter is enough, even without the python folder.
  fs::remove_all(vendor() / "python");
  fs::create_directories(vendor() / "venv" / "bin");
  write_file_atomically(venv_python_path(), "");
  // Present so that an unwanted uv call would be recorded instead of failing to start.
  write_fake_uv(vendor() / "uv");
  create_venv();
  EXPECT_TRUE(uv_calls().empty());
}

}  // namespace
}  // namespace quill::core::test_vendor
