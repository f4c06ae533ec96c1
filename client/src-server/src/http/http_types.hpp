#pragma once

#include <algorithm>
#include <array>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <utility>
#include <variant>

namespace quill::server {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using TextResponse = http::response<http::string_body>;

// A response body streamed from a part of an open file, read in chunks as it is sent, so a
// large file or range never sits in memory.
struct FileRangeBody {
  struct value_type {
    boost::beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) {
      remaining_ = body_.length;
      if (remaining_ > 0) body_.file.seek(body_.offset, ec);
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (remaining_ == 0) return boost::none;
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), remaining_));
      const std::size_t got = body_.file.read(buffer_.data(), want, ec);
      if (ec) return boost::none;
      if (got == 0) {  // the file shrank while it was sent
        ec = http::error::short_read;
        return boost::none;
      }
      remaining_ -= got;
      return std::make_pair(const_buffers_type(buffer_.data(), got), remaining_ > 0);
    }

   private:
    value_type& body_;
    std::uint64_t remaining_ = 0;
    std::array<char, 64 * 1024> buffer_{};
  };
};

using FileResponse = http::response<FileRangeBody>;
using Response = std::variant<TextResponse, FileResponse>;

// A response with a text body (possibly empty) and, when content_type is not empty, its type.
inline TextResponse text_response(unsigned status, std::string body,
                                  std::string_view content_type = {}) {
  TextResponse res{static_cast<http::status>(status), 11};
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

}  // namespace quill::server
