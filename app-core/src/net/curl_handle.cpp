#include "net/curl_handle.hpp"

#include <mutex>

#include "core_error/core_error.hpp"

namespace quill::core {

namespace {

void ensure_global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) throw CoreError::message(curl_easy_strerror(result));
}

}  // namespace

CurlHandle CurlHandle::create() {
  ensure_global_init();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) throw CoreError::message("could not create an HTTP client");
  return CurlHandle(handle);
}

CurlHeaderList CurlHeaderList::create(const std::vector<std::string>& headers) {
  CurlHeaderList list;
  for (const std::string& header : headers) {
    curl_slist* extended = curl_slist_append(list.list_.get(), header.c_str());
    if (extended == nullptr) throw CoreError::message("could not build the request headers");
    // On success the returned pointer is the same list's head (or the new head of an empty one).
    list.list_.release();
    list.list_.reset(extended);
  }
  return list;
}

}  // namespace quill::core
