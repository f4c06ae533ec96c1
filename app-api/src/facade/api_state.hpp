#pragma once

#include <memory>

#include "facade/app_host.hpp"
#include "playback_state/playback_state.hpp"

namespace quill::api {

// What every command works on. One exists per process, built once at start-up; the desktop's
// dispatcher and the remote-control server's share it. Copies share everything: each command
// call works on its own copy and drops it when it ends.
struct ApiState {
  // Shared with the setup thread and the worker commands, which keep it alive while they run.
  std::shared_ptr<AppHost> host;
  // The playback queue, session, status, progress, options and remote microphones, each behind
  // a lock of its own (no command holds two); in memory only.
  std::shared_ptr<core::PlaybackState> playback;
};

// The state around `host`, with an empty queue, no session and idle playback values. Any
// thread.
ApiState new_api_state(std::shared_ptr<AppHost> host);

}  // namespace quill::api
