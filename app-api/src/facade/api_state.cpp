/*
 * Joins a given host with fresh playback state for the commands.
 */
#include "facade/api_state.hpp"

#include <utility>

namespace quill::api {

ApiState new_api_state(std::shared_ptr<AppHost> host) {
  return ApiState{std::move(host), std::make_shared<core::PlaybackState>()};
}

}  // namespace quill::api
