#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "args/read_args.hpp"
#include "facade/api_error.hpp"
#include "facade/api_state.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "setup/first_run_setup.hpp"

namespace quill::api {

// Work for the runtime's blocking pool: the one core operation of a command that waits on the
// network or the disk, with its answer.
struct BlockingWork {
  std::function<CommandResult()> run;
  // When the task ends without an answer, the runtime's description alone is the message,
  // without "blocking command failed: " in front (refresh_metadata).
  bool bare_failure_text = false;
};

// What a command body gives: its answer, or the work whose result is its answer.
using ArmOutcome = std::variant<CommandResult, BlockingWork>;

// Runs work on a thread of its own that reports only by events; nobody waits for it.
class WorkerLauncher {
 public:
  virtual ~WorkerLauncher() = default;
  // Any thread. The work must catch what it can; an exception that still escapes is logged.
  virtual void launch(std::function<void()> work) = 0;
};

// One call of a command.
struct CommandContext {
  const ApiState& state;
  // The call's own reference to the host: what the setup thread and the workers take along.
  std::shared_ptr<AppHost> host;
  // The payload, owned by the call; what the command's argument reader reads.
  json::Value& payload;
  WorkerLauncher& workers;
  // The toolchain steps trigger_setup runs: the real ones, or a test's stand-ins.
  const core::SetupSteps& setup_steps;
};

using Arm = ArmOutcome (*)(CommandContext&);

// The answer written by `encode(json::Encoder&)`, or 500 "serialise: …" when it cannot be
// written (a path without a text form).
template <class Encode>
CommandResult encode_answer(Encode&& encode) {
  try {
    return json::encode_value(std::forward<Encode>(encode));
  } catch (const json::Error& error) {
    return serialise_error_to_api_error(error);
  }
}

namespace detail {
// The arguments `Reader` reads from a payload: a field table or a decode function through
// read_args, or a reader of the whole payload that gives its own error.
template <auto& Reader>
auto read_payload(const json::Value& payload) {
  if constexpr (std::is_invocable_v<decltype(Reader), const json::Value&>) {
    return Reader(payload);
  } else {
    return read_args(payload, Reader);
  }
}
}  // namespace detail

// The arm of a command whose body takes its arguments typed: `Body(call, args)` is called with
// what `Reader` read from the payload; a payload it refuses is the command's answer.
template <auto& Reader, auto Body>
ArmOutcome with_args(CommandContext& call) {
  auto read = detail::read_payload<Reader>(call.payload);
  if (auto* error = std::get_if<ApiError>(&read)) return CommandResult(std::move(*error));
  return Body(call, std::move(std::get<0>(read)));
}

inline CommandResult null_answer() {
  return json::Value();
}

}  // namespace quill::api
