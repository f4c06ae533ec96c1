/*
 * Test helpers that read sample blocks back from their JSON text and collect log lines. The log
 * sink is a plain function, so record and CapturedLog share a global list, guarded by a mutex;
 * captures must therefore not overlap, as each one clears the list and its end removes the sink.
 */
#include <cstdlib>
#include <limits>
#include <string_view>

#include "log/log.hpp"
#include "microphones/mic_test_support.hpp"

namespace quill::mic::test {

namespace {
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;
void record(core::LogLevel, std::string_view line) {
  std::lock_guard lock(g_log_mutex);
  g_log_lines.emplace_back(line);
}
}  // namespace

ParsedBlock parse_block(const std::string& json) {
  ParsedBlock block;
  const std::string rate_key = "{\"sample_rate\":";
  if (json.rfind(rate_key, 0) != 0) return block;
  char* end = nullptr;
  block.sample_rate = static_cast<unsigned>(std::strtoul(json.c_str() + rate_key.size(), &end, 10));
  const std::string samples_key = ",\"samples\":[";
  if (std::string_view(end).substr(0, samples_key.size()) != samples_key) return block;
  const char* p = end + samples_key.size();
  while (*p != ']' && *p != '\0') {
    if (std::string_view(p).substr(0, 4) == "null") {
      // NaN holds the place of a null, so the samples after it keep their index and the count
      // stays right.
      block.samples.push_back(std::numeric_limits<float>::quiet_NaN());
      p += 4;
    } else {
      block.samples.push_back(std::strtof(p, &end));
      p = end;
    }
    if (*p == ',') ++p;
  }
  return block;
}

CapturedLog::CapturedLog() {
  std::lock_guard lock(g_log_mutex);
  // Lines of an earlier capture go before the sink is set, so counts start from zero.
  g_log_lines.clear();
  core::set_log_sink(&record);
}

CapturedLog::~CapturedLog() {
  core::set_log_sink(nullptr);
}

std::vector<std::string> CapturedLog::lines() const {
  std::lock_guard lock(g_log_mutex);
  return g_log_lines;
}

int CapturedLog::count_containing(const std::string& text) const {
  int n = 0;
  for (const std::string& line : lines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace quill::mic::test
