#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace quill::core {

// TCP client sockets to 127.0.0.1. Every function may run on any thread; throwing ones throw
// CoreError (I/O kind) with the system's text.

// Connects within `timeout`; "Connection timed out (os error 110)" when it passes.
UniqueFd connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);
// Switches Nagle's algorithm off; false when the system refuses.
bool set_no_delay(int fd) noexcept;
// Read and write time-outs; none waits without limit.
void set_io_timeouts(int fd, std::optional<std::chrono::milliseconds> timeout);
// A further handle of the same socket.
UniqueFd duplicate_handle(int fd);
// Ends both directions for every handle of the socket; a read blocked on another handle then
// returns the end of the stream. Errors are ignored.
void shutdown_both(int fd) noexcept;
// Writes all bytes; a closed peer is an error (EPIPE), never a signal.
void send_all(int fd, std::string_view bytes);

}  // namespace quill::core
