#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace quill::api {

// Where a command's work runs.
enum class Runs : std::uint8_t {
  InPlace,       // on the thread that runs dispatch
  BlockingPool,  // one task on the runtime's blocking pool, awaited: it waits on the network,
                 // a transcode or a long walk of the disk
  OwnThread,     // a worker of its own that reports by events; the command answers at once
};

struct CommandSpec {
  std::string_view name;
  Arm arm;
  Runs runs;
  // A core error (CoreError) that ends the command, in its body or its blocking work, is its
  // answer: the error's text with this status (500 for a poisoned lock). 0: the command's core
  // operations do not refuse; an error escaping it is an internal one.
  std::uint16_t core_error_status = 0;
};

// The 76 commands, grouped as the page's features use them.
std::span<const CommandSpec> command_table();

// The command of exactly this name (byte for byte: no trimming, no case folding), or null.
// Allocates nothing. Any thread.
const CommandSpec* find_command(std::string_view name) noexcept;

}  // namespace quill::api
