#include "facade/api_state.hpp"

#include <utility>

namespace quill::api {

ApiState new_api_state(std::shared_ptr<AppHost> host) {
  return ApiState{std::move(host)};
}

}  // namespace quill::api
