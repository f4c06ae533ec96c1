#include "vendor/environment_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "support/error_of.hpp"
#include "vendor/toolchain_fixture.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core::test_vendor {
namespace {

using namespace std::chrono_literals;
using test::error_of;

namespace fs = std::filesystem;

// A real venv made by the system's interpreter, holding a stand-in for every module the check
// imports: empty ones, except the bodies a test gives.
class EnvironmentCheck : public VendorTest {
 protected:
  void make_environment(bool cuda, const std::map<std::string, std::string>& bodies) {
    const ProcessResult made = run_process(ProcessSpec{
        .program = "/usr/bin/python3",
        .args = {"-m", "venv", "--without-pip", (vendor() / "venv").string()},
    });
    ASSERT_TRUE(made.succeeded()) << made.stderr_data;
    fs::path site;
    for (const auto& entry : fs::directory_iterator(vendor() / "venv" / "lib")) {
      site = entry.path() / "site-packages";
    }
    // Every module and the packages above it; a name with others below it is a package.
    std::set<std::string> modules;
    for (const ImportCheck& check : analyzer_import_checks(cuda)) {
      modules.emplace(check.module.substr(0, check.module.find('+')));
    }
    write_stand_ins(site, modules, bodies);
  }

  // A copy of the analyzer tests' environment: a venv made by Debian's interpreter that sees its
  // packages (numpy, SciPy, PyTorch, torchaudio, soundfile), the tests' stand-ins for the model
  // packages (tests/fakes), and empty stand-ins for every other module the check imports. The
  // modules of `bodies` are written over with theirs.
  void make_test_environment(const std::map<std::string, std::string>& bodies) {
    const ProcessResult made = run_process(ProcessSpec{
        .program = "/usr/bin/python3",
        .args = {"-m", "venv", "--without-pip", "--system-site-packages",
                 (vendor() / "venv").string()},
    });
    ASSERT_TRUE(made.succeeded()) << made.stderr_data;
    fs::path site;
    for (const auto& entry : fs::directory_iterator(vendor() / "venv" / "lib")) {
      site = entry.path() / "site-packages";
    }
    const fs::path fakes = fs::path(QUILL_SOURCE_DIR) / "app-core/analyzer/tests/fakes";
    for (const auto& entry : fs::directory_iterator(fakes)) {
      if (entry.is_directory()) {
        fs::copy(entry.path(), site / entry.path().filename(), fs::copy_options::recursive);
      }
    }
    // What the interpreter cannot find yet gets a stand-in.
    std::vector<std::string> args = {"-c",
                                     "import importlib.util, sys\n"
                                     "for name in sys.argv[1:]:\n"
                                     "    try:\n"
                                     "        found = importlib.util.find_spec(name) is not None\n"
                                     "    except ImportError:\n"
                                     "        found = False\n"
                                     "    if not found:\n"
                                     "        print(name)\n"};
    for (const ImportCheck& check : analyzer_import_checks(false)) {
      args.emplace_back(check.module.substr(0, check.module.find('+')));
    }
    const ProcessResult missing = run_process(
        ProcessSpec{.program = vendor() / "venv" / "bin" / "python", .args = std::move(args)});
    ASSERT_TRUE(missing.succeeded()) << missing.stderr_data;
    std::set<std::string> modules;
    std::istringstream lines(missing.stdout_data);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) modules.insert(line);
    }
    for (const auto& [module, body] : bodies) modules.insert(module);
    write_stand_ins(site, modules, bodies);
  }

  // Writes each module and the packages above it that do not exist yet; a name with others
  // below it is a package.
  static void write_stand_ins(const fs::path& site, std::set<std::string> modules,
                              const std::map<std::string, std::string>& bodies) {
    for (const std::string& module : std::set<std::string>(modules)) {
      for (std::size_t dot = 0; (dot = module.find('.', dot)) != std::string::npos; ++dot) {
        modules.insert(module.substr(0, dot));
      }
    }
    for (const std::string& module : modules) {
      const bool package = modules.upper_bound(module) != modules.end() &&
                           modules.upper_bound(module)->starts_with(module + ".");
      std::string relative = module;
      std::replace(relative.begin(), relative.end(), '.', '/');
      const fs::path file = package ? site / relative / "__init__.py" : site / (relative + ".py");
      const auto body = bodies.find(module);
      if (body == bodies.end() &&
          (fs::exists(file) || fs::exists(site / relative / "__init__.py"))) {
        continue;  // one of the tests' own stand-ins
      }
      fs::create_directories(file.parent_path());
      write_file_atomically(file, body == bodies.end() ? "" : body->second);
    }
  }
};

constexpr const char* kCudaProviders =
    "def get_available_providers():\n"
    "    return ['TensorrtExecutionProvider', 'CUDAExecutionProvider', 'CPUExecutionProvider']\n";

TEST_F(EnvironmentCheck, AGoodEnvironmentPasses) {
  for (const bool cuda : {false, true}) {
    SCOPED_TRACE(cuda ? "cuda" : "cpu");
    fs::remove_all(vendor());
    make_environment(cuda, {{"onnxruntime", kCudaProviders}});
    EXPECT_NO_THROW(check_analysis_environment(cuda));
  }
}

TEST_F(EnvironmentCheck, ABrokenPackageIsNamed) {
  struct Case {
    const char* name;
    bool cuda;
    const char* module;
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"a library that fails to load", false, "torchaudio",
       "raise ImportError('libtorchaudio.so: undefined symbol: _ZN3c10')\n",
       "The installed package torchaudio does not work: importing torchaudio failed with "
       "ImportError: libtorchaudio.so: undefined symbol: _ZN3c10"},
      {"a dependency that is missing", false, "whisperx", "import torchcodec\n",
       "The installed package whisperx does not work: importing whisperx failed with "
       "ModuleNotFoundError: No module named 'torchcodec'"},
      {"the first line of a long error", false, "demucs.apply",
       "raise RuntimeError('first line\\nsecond line')\n",
       "The installed package demucs does not work: importing demucs.apply failed with "
       "RuntimeError: first line"},
      {"an import that kills the interpreter", false, "ctranslate2", "import os\nos.abort()\n",
       "The installed package ctranslate2 does not work: importing ctranslate2 ended the "
       "interpreter (a signal)"},
      {"an import that exits", false, "pykakasi", "import os\nos._exit(7)\n",
       "The installed package pykakasi does not work: importing pykakasi ended the interpreter "
       "(exit code 7)"},
      {"the CPU build of ONNX Runtime where the CUDA build belongs", true, "onnxruntime",
       "def get_available_providers():\n"
       "    return ['AzureExecutionProvider', 'CPUExecutionProvider']\n",
       "The installed package onnxruntime-gpu does not work: importing onnxruntime failed with "
       "ImportError: CUDAExecutionProvider is missing; this build offers "
       "AzureExecutionProvider, CPUExecutionProvider"},
      {"NeMo", true, "nemo.collections.asr", "raise OSError('libcudart.so.12: cannot open')\n",
       "The installed package nemo_toolkit does not work: importing nemo.collections.asr failed "
       "with OSError: libcudart.so.12: cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vendor());
    std::map<std::string, std::string> bodies = {{c.module, c.body}};
    bodies.emplace("onnxruntime", kCudaProviders);
    make_environment(c.cuda, bodies);
    EXPECT_EQ(error_of([&] { check_analysis_environment(c.cuda); }), c.message);
  }
}

// The check imports every module that the analyzer's code paths import: the list comes from
// the analyzer's sources, so a new import cannot be left out. NeMo is installed only with a GPU.
TEST_F(EnvironmentCheck, ImportsWhatTheAnalyzerImports) {
  const fs::path source = QUILL_SOURCE_DIR;
  const ProcessResult listed = run_process(
      ProcessSpec{.program = "/usr/bin/python3",
                  .args = {(source / "app-core/tests/vendor/analyzer_imports.py").string(),
                           (source / "app-core/analyzer").string()}});
  ASSERT_TRUE(listed.succeeded()) << listed.stderr_data;
  std::vector<std::string> imported;
  std::istringstream lines(listed.stdout_data);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) imported.push_back(line);
  }
  ASSERT_GT(imported.size(), 20U);
  for (const bool cuda : {false, true}) {
    std::set<std::string> checked;
    for (const ImportCheck& check : analyzer_import_checks(cuda)) {
      checked.emplace(check.module.substr(0, check.module.find('+')));
    }
    for (const std::string& module : imported) {
      if (!cuda && module.starts_with("nemo.")) continue;
      EXPECT_TRUE(checked.contains(module)) << module << (cuda ? " (CUDA)" : " (CPU)");
    }
  }
}

// Importing whisperx loads none of its parts, and the separation library imports a model's
// architecture only when it loads the model: a recogniser whose PyAV cannot load its libraries,
// or a roformer architecture whose rotary embeddings cannot load, is found by importing the part
// itself.
TEST_F(EnvironmentCheck, ABrokenLazilyLoadedPartIsNamed) {
  make_test_environment({});
  EXPECT_NO_THROW(check_analysis_environment(false));

  struct Case {
    const char* name;
    std::map<std::string, std::string> bodies;
    const char* message;
  };
  const Case cases[] = {
      {"the recogniser's PyAV",
       {{"whisperx.asr", "import av\n"},
        {"av",
         "raise ImportError('libavcodec.so.61: cannot open shared object file: No such file "
         "or directory')\n"}},
       "The installed package whisperx does not work: importing whisperx.asr failed with "
       "ImportError: libavcodec.so.61: cannot open shared object file: No such file or "
       "directory"},
      {"the karaoke model's rotary embeddings",
       {{"rotary_embedding_torch",
         "raise ImportError(\"cannot import name 'autocast' from 'torch.amp'\")\n"}},
       "The installed package rotary-embedding-torch does not work: importing "
       "rotary_embedding_torch failed with ImportError: cannot import name 'autocast' from "
       "'torch.amp'"},
      {"the karaoke model's architecture",
       {{"audio_separator.separator.architectures.mdxc_separator",
         "raise ImportError('cannot import name MelBandRoformer')\n"}},
       "The installed package audio-separator does not work: importing "
       "audio_separator.separator.architectures.mdxc_separator failed with ImportError: cannot "
       "import name MelBandRoformer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vendor());
    make_test_environment(c.bodies);
    EXPECT_EQ(error_of([] { check_analysis_environment(false); }), c.message);
  }
}

TEST_F(EnvironmentCheck, AnImportThatHangsTimesOut) {
  make_environment(false, {{"jieba", "import time\ntime.sleep(600)\n"}});
  EXPECT_EQ(error_of([] { check_analysis_environment(false, 1s); }),
            "Checking the installed packages timed out while importing jieba (package jieba)");
}

TEST_F(EnvironmentCheck, NoInterpreter) {
  EXPECT_EQ(error_of([] { check_analysis_environment(false); }),
            "Failed to check the installed packages: No such file or directory (os error 2)");
}

// Checks a real analysis environment. One named by QUILL_ANALYSIS_VENV=<venv folder> (and
// QUILL_ANALYSIS_VENV_CUDA=1 for one installed for an NVIDIA GPU) must pass. Otherwise the test
// suite's own environment is checked, the one scripts/install-deps makes: it holds the libraries
// but none of the model packages, which cannot be installed here, so the check imports the real
// libraries and then names the first package that is missing.
TEST_F(EnvironmentCheck, RealEnvironment) {
  const char* named = std::getenv("QUILL_ANALYSIS_VENV");
  const fs::path venv = named != nullptr ? fs::path(named) : fs::path(QUILL_SOURCE_DIR) / ".venv";
  ASSERT_TRUE(fs::exists(venv / "bin" / "python"))
      << venv << " holds no environment; scripts/install-deps makes the test suite's";
  fs::create_directories(vendor());
  fs::create_directory_symlink(venv, vendor() / "venv");
  if (named != nullptr) {
    const char* cuda = std::getenv("QUILL_ANALYSIS_VENV_CUDA");
    EXPECT_NO_THROW(check_analysis_environment(cuda != nullptr && std::string(cuda) == "1"));
    return;
  }

  // The first module whose top-level package the environment's interpreter cannot find.
  const std::span<const ImportCheck> checks = analyzer_import_checks(false);
  ProcessSpec find{.program = venv / "bin" / "python",
                   .args = {"-c",
                            "import importlib.util, sys\n"
                            "for m in sys.argv[1:]:\n"
                            "    if importlib.util.find_spec(m.split('.')[0]) is None:\n"
                            "        print(m)\n"
                            "        break\n"}};
  for (const ImportCheck& check : checks) find.args.emplace_back(check.module);
  const ProcessResult found = run_process(find);
  ASSERT_TRUE(found.succeeded()) << found.stderr_data;
  const std::string missing = found.stdout_data.substr(0, found.stdout_data.find('\n'));
  if (missing.empty()) {
    EXPECT_NO_THROW(check_analysis_environment(false));
    return;
  }
  const auto at = std::find_if(checks.begin(), checks.end(),
                               [&](const ImportCheck& check) { return check.module == missing; });
  ASSERT_NE(at, checks.end()) << missing;
  // The analyzer's own tests need the libraries: numpy up to soundfile import for real first.
  EXPECT_GT(at - checks.begin(), 4) << "the test suite's environment lacks " << missing;
  EXPECT_EQ(error_of([] { check_analysis_environment(false); }),
            "The installed package " + std::string(at->package) + " does not work: importing " +
                missing + " failed with ModuleNotFoundError: No module named '" +
                missing.substr(0, missing.find('.')) + "'");
}

}  // namespace
}  // namespace quill::core::test_vendor
