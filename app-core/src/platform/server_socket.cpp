/*
 * Wraps socket and accept4 so that each descriptor gets its flags in the creating call and is
 * owned by a UniqueFd at once.
 */
#include "platform/server_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

namespace quill::core {

UniqueFd open_tcp_socket(int family) noexcept {
  return UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

UniqueFd accept_client(int listener) noexcept {
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

}  // namespace quill::core
