#pragma once

#include <string>
#include <utility>

#include "core_error/core_error.hpp"
#include "json/error.hpp"

namespace quill::test {

// The error a call throws, as a test compares it: a CoreError's text, or a json::Error's message
// without its position; "(no error)" when the call returns.
template <class Fn>
std::string error_of(Fn&& call) {
  try {
    std::forward<Fn>(call)();
  } catch (const core::CoreError& error) {
    return error.what();
  } catch (const json::Error& error) {
    return error.message();
  }
  return "(no error)";
}

}  // namespace quill::test
