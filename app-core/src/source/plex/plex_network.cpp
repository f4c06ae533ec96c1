/*
 * Turns a PlexNetwork into HTTP agent options, where only the time-outs differ between kinds of
 * client, and builds the default network with its address overrides.
 */
#include "source/plex/plex_network.hpp"

#include <cstdlib>

namespace quill::core {

HttpAgentOptions PlexNetwork::agent(const HttpAgentTimeouts& timeouts) const {
  HttpAgentOptions options;
  options.timeouts = timeouts;
  options.plain_http = PlainHttp::LocalOnly;
  options.ca_file = ca_file;
  options.is_local_address = is_local_address;
  return options;
}

PlexNetwork plex_network() {
  PlexNetwork network;
  // The null test must come first: getenv gives null for an unset variable.
  if (const char* url = std::getenv("QUILLBORANT_PLEX_ACCOUNT_URL"); url != nullptr && *url) {
    network.account_url = url;
  }
  if (const char* url = std::getenv("QUILLBORANT_PLEX_APP_URL"); url != nullptr && *url) {
    network.app_url = url;
  }
  return network;
}

}  // namespace quill::core
