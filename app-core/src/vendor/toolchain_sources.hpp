#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quill::core {

// Where the toolchain comes from. The defaults are the real places; tests point them at a
// local server.
struct ToolchainSources {
  // The uv release artefacts and, beside each, its published "<artefact>.sha256".
  std::string uv_release_base = "https://github.com/astral-sh/uv/releases/latest/download";
  // The package index of every install except the CUDA build of PyTorch.
  std::string package_index = "https://pypi.org/simple";
  // Host of the PyTorch wheel indexes; "/whl/cu126" or "/whl/cu128" is appended.
  std::string pytorch_index_base = "https://download.pytorch.org";
};

// The uv release artefact for 64-bit Linux.
inline constexpr std::string_view kUvArchiveName = "uv-x86_64-unknown-linux-gnu.tar.gz";

// Exact versions, resolved together for Python 3.10, so that every machine installs the same
// set the analyzer was tested with. Raising one means resolving the set again.
inline constexpr std::array<std::string_view, 2> kBuildPackages = {
    "cython==3.3.2",
    "setuptools==84.2.1",
};
// The analyzer's packages in install order; entries 6 and 8 depend on the GPU variant.
inline constexpr std::string_view kAudioSeparatorCpu = "audio-separator==0.47.1";
inline constexpr std::string_view kAudioSeparatorGpu = "audio-separator[gpu]==0.47.1";
// The two builds of ONNX Runtime install into one folder, so only one of them may be installed;
// with a GPU the CUDA build, and the CPU build that a package asks for by name is left out of
// the resolution (the CUDA build provides the same module).
inline constexpr std::string_view kOnnxRuntimeCpu = "onnxruntime==1.23.2";
inline constexpr std::string_view kOnnxRuntimeGpu = "onnxruntime-gpu==1.23.2";
inline constexpr std::string_view kCudaExcludedPackages = "onnxruntime\n";
inline constexpr std::array<std::string_view, 16> kAnalyzerPackages = {
    "demucs==4.1.0",          "whisperx==3.8.7rc1",     "soundfile==0.14.0",
    "huggingface_hub==2.7.0", "transformers==5.20.2",   kAudioSeparatorCpu,
    "onnx-asr==0.12.0",       kOnnxRuntimeCpu,          "fugashi[unidic-lite]==1.5.2",
    "pykakasi==2.3.0",        "jieba==0.42.1",          "pypinyin==0.55.0",
    "ToJyutping==3.2.0",      "hangul-romanize==0.1.0", "nagisa==0.3.0",
    "soynlp==0.0.493",
};
inline constexpr std::array<std::string_view, 3> kCudaTorchPackages = {
    "torch==2.10.0",
    "torchaudio==2.10.0",
    "torchvision==0.25.0",
};
inline constexpr std::string_view kNemoPackage = "nemo_toolkit[asr]==3.0.0";

}  // namespace quill::core
