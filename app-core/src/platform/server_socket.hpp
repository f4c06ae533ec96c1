#pragma once

#include "platform/unique_fd.hpp"

namespace quill::core {

// The sockets of our servers, made close-on-exec from the start: a child started by any thread
// meanwhile (WebKit's helper processes, ffmpeg) must not inherit a listening socket, which it
// would hold open for its whole life, nor a client's connection. Any thread.

// A new TCP socket of the address family (AF_INET, AF_INET6); an empty fd with errno set when
// the system refuses.
UniqueFd open_tcp_socket(int family) noexcept;

// The next client waiting on the listening socket, non-blocking; an empty fd with errno set
// when there is none (EAGAIN on a non-blocking listener) or the accept fails.
UniqueFd accept_client(int listener) noexcept;

}  // namespace quill::core
