#pragma once

#include <chrono>
#include <span>
#include <string_view>

namespace quill::core {

// One import the analyzer makes, and the installed package it comes from.
struct ImportCheck {
  // A module name as Python imports it; "<module>+<provider>" also requires the module's
  // get_available_providers() to list that execution provider.
  std::string_view module;
  std::string_view package;
};

// Every module the analyzer's code paths import, including the parts that a package loads only
// when one of its functions is first called; foundations first (so that a broken foundation is
// named, not the first package that uses it). `cuda` adds NeMo and asks ONNX Runtime for its
// CUDA provider.
std::span<const ImportCheck> analyzer_import_checks(bool cuda);

inline constexpr std::chrono::minutes kEnvironmentCheckTimeout{10};

// Runs the venv's interpreter (venv_python_path) once, importing every module of
// analyzer_import_checks(cuda) in order. Throws CoreError naming the package of the first
// module that fails to import, with the interpreter's error; or when the interpreter ends
// while importing one, cannot be started, or takes longer than `timeout`. Blocks; setup
// thread.
void check_analysis_environment(bool cuda,
                                std::chrono::milliseconds timeout = kEnvironmentCheckTimeout);

}  // namespace quill::core
