/*
 * Turns the settings into options for one HTTP agent: the caller picks the time-outs, while the
 * redirect and plain-HTTP rules are the same for every caller.
 */
#include "source/remote/remote_network.hpp"

namespace quill::core {

HttpAgentOptions RemoteNetwork::agent(const HttpAgentTimeouts& timeouts) const {
  HttpAgentOptions options;
  options.timeouts = timeouts;
  options.same_origin_redirects_only = true;
  options.plain_http = PlainHttp::LocalOnly;
  options.ca_file = ca_file;
  options.is_local_address = is_local_address;
  return options;
}

RemoteNetwork remote_network() {
  return RemoteNetwork{};
}

}  // namespace quill::core
