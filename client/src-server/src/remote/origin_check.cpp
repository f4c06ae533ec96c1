#include "remote/origin_check.hpp"

#include <cctype>
#include <string>

namespace quill::server {

bool origin_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> host) {
  if (!origin) return true;
  if (!host || host->empty()) return false;
  const std::string expected = "http://" + std::string(*host);
  if (origin->size() != expected.size()) return false;
  // Host names compare without regard to letter case.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>((*origin)[i])) !=
        std::tolower(static_cast<unsigned char>(expected[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace quill::server
