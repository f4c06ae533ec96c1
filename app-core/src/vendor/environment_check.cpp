#include "vendor/environment_check.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/process.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core {

namespace {

// Every module the analyzer's code paths import, each after the libraries it builds on: the
// foundations, the model libraries, ONNX Runtime, then the packages built on it and the language
// tools. Some packages load their parts only when a function of theirs is first called (whisperx
// imports its recogniser, with faster-whisper and PyAV, and its aligner that way; the separation
// library imports a model's architecture, with the libraries it builds on, in load_model): those
// parts are named here, since importing the package alone loads none of them.
constexpr std::array kLibraries = {
    ImportCheck{"numpy", "numpy"},
    ImportCheck{"scipy", "scipy"},
    ImportCheck{"torch", "torch"},
    ImportCheck{"torchaudio", "torchaudio"},
    ImportCheck{"torchaudio.functional", "torchaudio"},
    ImportCheck{"soundfile", "soundfile"},
    ImportCheck{"huggingface_hub", "huggingface_hub"},
    ImportCheck{"huggingface_hub.constants", "huggingface_hub"},
    ImportCheck{"huggingface_hub.file_download", "huggingface_hub"},
    ImportCheck{"transformers", "transformers"},
    ImportCheck{"ctranslate2", "ctranslate2"},
    ImportCheck{"nltk", "nltk"},
    ImportCheck{"nltk.tokenize", "nltk"},
    ImportCheck{"whisperx", "whisperx"},
    ImportCheck{"whisperx.audio", "whisperx"},
    ImportCheck{"whisperx.asr", "whisperx"},
    ImportCheck{"whisperx.alignment", "whisperx"},
    ImportCheck{"demucs.pretrained", "demucs"},
    ImportCheck{"demucs.apply", "demucs"},
    ImportCheck{"einops", "einops"},
    ImportCheck{"beartype", "beartype"},
    ImportCheck{"ml_collections", "ml-collections"},
    ImportCheck{"rotary_embedding_torch", "rotary-embedding-torch"},
    ImportCheck{"audio_separator.separator", "audio-separator"},
    ImportCheck{"audio_separator.separator.architectures.mdxc_separator", "audio-separator"},
};
constexpr std::array kOnRuntime = {
    ImportCheck{"onnx_asr", "onnx-asr"},
    ImportCheck{"fugashi", "fugashi"},
    ImportCheck{"unidic_lite", "unidic-lite"},
    ImportCheck{"pykakasi", "pykakasi"},
    ImportCheck{"jieba", "jieba"},
    ImportCheck{"pypinyin", "pypinyin"},
    ImportCheck{"ToJyutping", "ToJyutping"},
    ImportCheck{"hangul_romanize", "hangul-romanize"},
    ImportCheck{"hangul_romanize.rule", "hangul-romanize"},
};

template <std::size_t... N>
constexpr auto join(const std::array<ImportCheck, N>&... parts) {
  std::array<ImportCheck, (N + ...)> out{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
  return out;
}

constexpr auto kCpuChecks =
    join(kLibraries, std::array{ImportCheck{"onnxruntime", "onnxruntime"}}, kOnRuntime);
// The CUDA build of ONNX Runtime must be the one that loads: with both builds in one folder,
// the CPU build's files can win.
constexpr auto kCudaChecks = join(
    kLibraries, std::array{ImportCheck{"onnxruntime+CUDAExecutionProvider", "onnxruntime-gpu"}},
    kOnRuntime, std::array{ImportCheck{"nemo.collections.asr", "nemo_toolkit"}});

// Prints each module before importing it, so that an interpreter that dies on an import still
// tells which one; "error: ..." reports a failed import, "ok" the end of a good run.
constexpr std::string_view kCheckScript = R"(import importlib, sys
for arg in sys.argv[1:]:
    print(arg, flush=True)
    name, _, provider = arg.partition("+")
    try:
        module = importlib.import_module(name)
        offered = module.get_available_providers() if provider else []
        if provider and provider not in offered:
            raise ImportError(provider + " is missing; this build offers " + ", ".join(offered))
    except BaseException as e:
        text = (type(e).__name__ + ": " + str(e)).strip().splitlines()[0]
        print("error: " + text[:500], flush=True)
        sys.exit(3)
print("ok", flush=True)
)";

std::vector<std::string> output_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::string text = utf8_lossy(output);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line(trim_unicode_white_space(std::string_view(text).substr(start, end - start)));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string_view package_of(std::span<const ImportCheck> checks, std::string_view module) {
  for (const ImportCheck& check : checks) {
    if (check.module == module) return check.package;
  }
  return module;
}

std::string module_name(std::string_view check) {
  return std::string(check.substr(0, check.find('+')));
}

}  // namespace

std::span<const ImportCheck> analyzer_import_checks(bool cuda) {
  if (cuda) return kCudaChecks;
  return kCpuChecks;
}

void check_analysis_environment(bool cuda, std::chrono::milliseconds timeout) {
  const std::span<const ImportCheck> checks = analyzer_import_checks(cuda);
  std::vector<std::string> args = {"-c", std::string(kCheckScript)};
  for (const ImportCheck& check : checks) args.emplace_back(check.module);

  ProcessResult result;
  try {
    result = run_process(ProcessSpec{.program = venv_python_path(),
                                     .args = std::move(args),
                                     .timeout = timeout,
                                     .working_dir = vendor_dir()});
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to check the installed packages: ") +
                             error.what());
  }
  const std::vector<std::string> lines = output_lines(result.stdout_data);
  if (result.succeeded() && !lines.empty() && lines.back() == "ok") {
    log_info("[vendor] The installed packages load");
    return;
  }

  // The last module named is the one being imported when the run ended.
  std::string module;
  std::string error;
  for (const std::string& line : lines) {
    if (line.starts_with("error: ")) {
      error = line.substr(7);
    } else if (line != "ok") {
      module = line;
    }
  }
  if (module.empty()) {
    throw CoreError::message("Checking the installed packages failed: " +
                             std::string(trim_unicode_white_space(utf8_lossy(result.stderr_data))));
  }
  const std::string package(package_of(checks, module));
  const std::string imported = module_name(module);
  if (result.timed_out) {
    throw CoreError::message("Checking the installed packages timed out while importing " +
                             imported + " (package " + package + ")");
  }
  if (!error.empty()) {
    throw CoreError::message("The installed package " + package + " does not work: importing " +
                             imported + " failed with " + error);
  }
  const std::string how =
      result.exit_code ? "exit code " + std::to_string(*result.exit_code) : std::string("a signal");
  throw CoreError::message("The installed package " + package + " does not work: importing " +
                           imported + " ended the interpreter (" + how + ")");
}

}  // namespace quill::core
