/*
 * Builds the analyzer's toolchain in the vendor folder: a link to the system's ffmpeg, a verified
 * uv, and through uv a Python 3.10, a virtual environment and the packages. The steps hand their
 * results on as files at agreed paths, so uv must come before Python, Python before the
 * environment and the environment before the packages. Each step up to the environment returns at
 * once when its result exists, which lets a setup be repeated. The package step picks CPU or CUDA
 * builds by asking nvidia-smi, and ends by importing what it installed.
 */
#include "vendor/install_steps.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core_error/core_error.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "vendor/archive.hpp"
#include "vendor/environment_check.hpp"
#include "vendor/programs.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core {

namespace {

namespace fs = std::filesystem;

// The interpreter file of a uv-installed CPython; python and python3 beside it are links.
constexpr std::string_view kInstalledPythonName = "python3.10";
constexpr int kInstalledPythonMaxLevels = 5;
// A wedged driver can leave nvidia-smi hanging; past this the GPU counts as not answering.
constexpr std::chrono::seconds kNvidiaSmiTimeout{60};

void log_vendor(std::string_view message) {
  log_info("[vendor] " + std::string(message));
}

// Follows links: a link to an existing file counts, while a dangling link, a folder or a path that
// cannot be examined does not.
bool exists_as_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::optional<fs::path> installed_python(const fs::path& python_dir) {
  std::error_code ignored;
  if (!fs::is_directory(python_dir, ignored)) return std::nullopt;
  return find_file_recursive(python_dir, kInstalledPythonName, kInstalledPythonMaxLevels);
}

std::string io_text(const std::error_code& error) {
  return CoreError::io(error).what();
}

// Lets a base address be given with or without slashes at its end, since callers append "/" and a
// path themselves.
std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A program that cannot be run gives an empty result instead of an exception, because a missing or
// broken GPU tool must not stop the setup.
std::optional<ProcessResult> run_nvidia_smi(const fs::path& program,
                                            std::vector<std::string> args) {
  try {
    return run_process(
        ProcessSpec{.program = program, .args = std::move(args), .timeout = kNvidiaSmiTimeout});
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

// A decimal unsigned 32-bit number, optionally after one "+"; nothing else may follow.
std::optional<std::uint32_t> parse_major(std::string_view text) {
  // from_chars accepts no plus sign itself. "8" gives 8 and "+12" gives 12, while "8x", "-1", an
  // empty text and 4294967296, which exceeds 32 bits, give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Removes a file when the scope ends, however it ends.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
  // A copy would delete the file at the end of its own scope while the other object's scope still
  // needs it.
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
  // Takes the error_code form of remove so that nothing is thrown while another exception may be
  // unwinding the stack.
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

 private:
  fs::path path_;
};

// Joins the three groups in order and copies each view into a string of its own, so the result
// does not depend on the lifetime of what the views point to.
std::vector<std::string> uv_args(std::initializer_list<std::string_view> head,
                                 std::span<const std::string_view> packages,
                                 std::initializer_list<std::string_view> tail) {
  std::vector<std::string> args;
  for (std::string_view arg : head) args.emplace_back(arg);
  for (std::string_view arg : packages) args.emplace_back(arg);
  for (std::string_view arg : tail) args.emplace_back(arg);
  return args;
}

}  // namespace

void install_ffmpeg() {
  const fs::path target = vendor_ffmpeg_path();
  if (exists_as_file(target)) return;
  const std::optional<fs::path> system_ffmpeg = find_on_path("ffmpeg");
  if (!system_ffmpeg) {
    throw CoreError::message(
        "Could not find ffmpeg on PATH; install ffmpeg with the system's package manager and "
        "run the setup again");
  }
  prepare_vendor_dir();
  std::error_code error;
  // A link left dangling by an ffmpeg that has since moved.
  fs::remove(target, error);
  // This call overwrites the error of the removal above; an old entry that could not be removed
  // shows up here, as the link cannot be created over it.
  fs::create_symlink(*system_ffmpeg, target, error);
  if (error) throw CoreError::message("Failed to link ffmpeg: " + io_text(error));
}

void install_uv(const ToolchainSources& sources) {
  const fs::path vendor = vendor_dir();
  const fs::path target = vendor / "uv";
  if (exists_as_file(target)) return;
  prepare_vendor_dir();
  // The download and the unpacked tree stay in this folder, and just the uv program is copied out,
  // so one removal clears away everything else.
  const fs::path temp = vendor / "_tmp_uv";
  std::error_code ignored;
  fs::create_directories(temp, ignored);

  const auto install = [&] {
    const std::string name(kUvArchiveName);
    const std::string archive_url = without_trailing_slash(sources.uv_release_base) + "/" + name;
    const std::string expected = fetch_published_sha256(archive_url + ".sha256", name);
    const fs::path archive = temp / "uv.tar.gz";
    download_to_file(archive_url, archive);
    // Nothing from the archive is unpacked, let alone run, before it proved to be the release.
    verify_sha256(archive, expected, name);
    extract_archive(archive, temp);
    // The search goes through all levels, so the program may lie in a subfolder of the archive.
    const std::optional<fs::path> found = find_file_recursive(temp, "uv");
    if (!found) throw CoreError::message("Could not find uv in downloaded archive");
    std::error_code error;
    fs::copy_file(*found, target, fs::copy_options::overwrite_existing, error);
    if (!error) {
      // Adds the execute bits to whatever permissions the copy has. The error variable is shared
      // with the copy, so the test below covers both operations.
      fs::permissions(target,
                      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, error);
    }
    if (error) throw CoreError::message("Failed to copy uv: " + io_text(error));
  };
  // The temporary folder goes away on success and on failure alike; errors of the removal are
  // ignored so that the installation's own exception is the one that reaches the caller.
  try {
    install();
  } catch (...) {
    fs::remove_all(temp, ignored);
    throw;
  }
  fs::remove_all(temp, ignored);
}

void install_python() {
  const fs::path python_dir = vendor_dir() / "python";
  if (installed_python(python_dir)) return;
  prepare_vendor_dir();
  run_tool(uv_path(), {"python", "install", "3.10", "--install-dir", python_dir.string()},
           "Failed to run uv", "uv python install failed");
}

void create_venv() {
  if (exists_as_file(venv_python_path())) return;
  const fs::path vendor = vendor_dir();
  // Looks in the vendor folder alone, so the environment is built on the interpreter from
  // install_python and not on one found on PATH.
  const std::optional<fs::path> python = installed_python(vendor / "python");
  if (!python) {
    throw CoreError::message("Could not find installed Python \u2014 run python install first");
  }
  run_tool(uv_path(), {"venv", (vendor / "venv").string(), "--python", python->string()},
           "Failed to run uv venv", "uv venv failed");
}

GpuVariant detect_gpu_variant(const ToolchainSources& sources) {
  const std::string base = without_trailing_slash(sources.pytorch_index_base);
  const std::string cu126 = base + "/whl/cu126";
  const std::string cu128 = base + "/whl/cu128";

  const std::optional<fs::path> smi = find_on_path("nvidia-smi");
  std::optional<ProcessResult> probe;
  // A plain run without arguments tests whether the tool works at all; being on PATH is not enough
  // to choose CUDA.
  if (smi) probe = run_nvidia_smi(*smi, {});
  if (!probe || !probe->succeeded()) {
    log_vendor("nvidia-smi not found on PATH");
    log_vendor("GPU detection: CPU (nvidia-smi not found)");
    return GpuVariant{};
  }
  log_vendor("nvidia-smi found on PATH");

  // From here on the result is CUDA; cu126 stays the choice whenever the capability cannot be
  // read.
  std::string index = cu126;
  const std::optional<ProcessResult> query =
      run_nvidia_smi(*smi, {"--query-gpu=compute_cap", "--format=csv,noheader"});
  if (!query || !query->succeeded()) {
    log_vendor("Could not query compute capability, falling back to cu126");
  } else {
    const std::string text = utf8_lossy(query->stdout_data);
    // Trimming removes the line end, so that a capability without a dot, such as "12\n", still
    // parses as a number.
    const std::string_view capability = trim_unicode_white_space(text);
    log_vendor("GPU compute capability: " + std::string(capability));
    // With several cards, one per line, the first decides.
    const std::optional<std::uint32_t> major =
        parse_major(capability.substr(0, capability.find('.')));
    // The major part decides: "8.6" gives 8 and keeps cu126, "12.0" gives 12 and selects cu128.
    // For "8.6\n12.0" the text before the first dot is "8", so cu126 stays.
    if (!major) {
      log_vendor("Could not query compute capability, falling back to cu126");
    } else if (*major >= 10) {
      index = cu128;
    }
  }
  log_vendor("GPU detection: CUDA (index " + index + ")");
  return GpuVariant{.kind = GpuVariant::Kind::Cuda, .index_url = index};
}

void install_python_packages(const ToolchainSources& sources) {
  // Detected once, so that the package variants, the PyTorch index and the final check all follow
  // the same answer.
  const GpuVariant gpu = detect_gpu_variant(sources);
  const bool cuda = gpu.kind == GpuVariant::Kind::Cuda;
  const fs::path uv = uv_path();
  const std::string python = venv_python_path().string();
  const std::string_view index = sources.package_index;

  // The build packages go in with a run of their own, so they are present in the environment
  // before the analyzer's packages are installed.
  run_tool(
      uv,
      uv_args({"pip", "install"}, kBuildPackages, {"--python", python, "--default-index", index}),
      "Failed to install build deps", "Build deps install failed");

  const fs::path excludes = vendor_dir() / "uv-excludes.txt";
  // Declared before the file is written, so a failure in any later step still removes it. It lives
  // to the end of the function because the NeMo install reads the file too; on a CPU machine there
  // is nothing to remove.
  const RemovedAtEnd remove_excludes{excludes};
  // Stays empty without CUDA, so appending it below adds no arguments.
  std::vector<std::string> excluding;
  if (cuda) {
    write_file_atomically(excludes, kCudaExcludedPackages);
    excluding = {"--excludes", excludes.string()};
  }

  // Works on a copy of the list and fills slots 5 and 7 by position. Whoever reorders
  // kAnalyzerPackages or inserts an entry before these slots must change the indexes too, or
  // another package would be overwritten.
  auto packages = kAnalyzerPackages;
  packages[5] = cuda ? kAudioSeparatorGpu : kAudioSeparatorCpu;
  packages[7] = cuda ? kOnnxRuntimeGpu : kOnnxRuntimeCpu;
  std::vector<std::string> args =
      uv_args({"pip", "install"}, packages, {"--python", python, "--default-index", index});
  args.insert(args.end(), excluding.begin(), excluding.end());
  run_tool(uv, std::move(args), "Failed to run uv pip install", "Package install failed");

  if (cuda) {
    // The install above can already have brought in PyTorch from the general index. The reinstall
    // flags make uv replace these packages even when a matching version is present, and
    // --index-url points it at the index chosen for the card.
    run_tool(uv,
             uv_args({"pip", "install", "--reinstall-package", "torch", "--reinstall-package",
                      "torchaudio", "--reinstall-package", "torchvision"},
                     kCudaTorchPackages, {"--python", python, "--index-url", gpu.index_url}),
             "Failed to install CUDA PyTorch", "CUDA PyTorch install failed");
    // Takes the general index again and the same exclusions as the main install, so that NeMo's
    // dependencies cannot bring the excluded packages back.
    args = uv_args({"pip", "install"}, std::span(&kNemoPackage, 1),
                   {"--python", python, "--default-index", index});
    args.insert(args.end(), excluding.begin(), excluding.end());
    run_tool(uv, std::move(args), "Failed to install NeMo", "NeMo install failed");
  }
  // Comes last because it imports from the finished environment; its exception makes the whole
  // step fail even though every install succeeded.
  check_analysis_environment(cuda);
}

}  // namespace quill::core
