#pragma once

#include <string>

#include "vendor/toolchain_sources.hpp"

namespace quill::core {

// The install steps of the first-run setup, in the order it runs them. Each does its whole step
// or throws CoreError with a message for the user; each skips what is already in place (but
// install_python_packages, which always runs). They block for long (downloads, package
// installs) and belong on the setup thread; none takes a lock, and only one setup may run.

// Links <vendor>/ffmpeg to the system's ffmpeg found on PATH.
void install_ffmpeg();

// Downloads the uv release archive, checks it against its published SHA-256 before unpacking,
// and puts the uv program at <vendor>/uv. The download area <vendor>/_tmp_uv is removed at
// the end, also after a failure.
void install_uv(const ToolchainSources& sources = {});

// uv python install 3.10 into <vendor>/python.
void install_python();

// uv venv <vendor>/venv with the interpreter that install_python put below <vendor>/python.
void create_venv();

struct GpuVariant {
  enum class Kind { Cpu, Cuda };
  Kind kind = Kind::Cpu;
  // The PyTorch wheel index for Cuda; empty for Cpu.
  std::string index_url;

  friend bool operator==(const GpuVariant&, const GpuVariant&) = default;
};

// Asks nvidia-smi (on PATH) whether there is an NVIDIA GPU and which CUDA build of PyTorch
// fits its compute capability: 10 or more takes CUDA 12.8, anything else (or no answer)
// CUDA 12.6. Logs what it found. Never fails.
GpuVariant detect_gpu_variant(const ToolchainSources& sources = {});

// The build tools, the analyzer's packages and, with an NVIDIA GPU, the CUDA build of PyTorch
// and NeMo, each with uv into the venv; with a GPU the CUDA build of ONNX Runtime takes the CPU
// build's place (uv leaves the CPU build out through <vendor>/uv-excludes.txt, written for
// the step and removed after it). Then checks that every package the analyzer imports loads
// (check_analysis_environment), so that a setup never ends with an environment the analyzer
// cannot use.
void install_python_packages(const ToolchainSources& sources = {});

}  // namespace quill::core
