#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace quill::core {

// One easy handle; libcurl's global state is set up once, before the first handle exists.
class CurlHandle {
 public:
  // Throws CoreError when libcurl cannot give a handle (out of memory).
  static CurlHandle create();

  CURL* get() const { return handle_.get(); }

 private:
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  explicit CurlHandle(CURL* handle) : handle_(handle) {}

  std::unique_ptr<CURL, Cleanup> handle_;
};

// Request headers ("Name: value") in the list form libcurl takes; must outlive the transfer.
class CurlHeaderList {
 public:
  // Throws CoreError when the list cannot be built.
  static CurlHeaderList create(const std::vector<std::string>& headers);

  // Null for no headers, which libcurl reads as "none".
  curl_slist* get() const { return list_.get(); }

 private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  CurlHeaderList() = default;

  std::unique_ptr<curl_slist, Free> list_;
};

}  // namespace quill::core
