/*
 * Builds the in-memory text answers of the media routes: a server error becomes a text answer with
 * status 500, whose headers are the content type, the extra ones and the CORS ones, in that order.
 */
#include "media_server/media_answers.hpp"

#include <string>

namespace quill::core {

// Appends without looking for duplicates, so a second call on the same list would send each header
// twice.
void add_cors_headers(HttpHeaderList& headers) {
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Allow-Methods", "GET, OPTIONS");
  headers.emplace_back("Access-Control-Allow-Headers", "Range");
  headers.emplace_back("Access-Control-Expose-Headers",
                       "Content-Range, Accept-Ranges, Content-Length");
}

void answer_text(HttpExchange& exchange, unsigned status, std::string_view body,
                 HttpHeaderList extra) {
  HttpHeaderList headers{{"Content-Type", "text/plain; charset=UTF-8"}};
  for (auto& header : extra) headers.push_back(std::move(header));
  add_cors_headers(headers);
  exchange.answer(status, headers, body);
}

void answer_server_error(HttpExchange& exchange, std::string_view step) {
  answer_text(exchange, 500, "server error: " + std::string(step));
}

}  // namespace quill::core
