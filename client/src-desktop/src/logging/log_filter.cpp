/*
 * Turns directive text into an ordered list of target prefixes with a least level, then tests
 * events against it. Parsing cuts the text at commas, and one bad item rejects the whole text.
 * Levels are compared as plain integers, so LogLevel, the name table and kOff must keep the same
 * numbering.
 */
#include "logging/log_filter.hpp"

#include <array>

namespace quill::desktop {

namespace {

// One above LogLevel::Error (4), and the index of "off" in kNames.
constexpr int kOff = 5;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The index in kNames is the level: "Warn" is lowered to "warn" and gives 3, the value of
// LogLevel::Warn.
std::optional<int> level_named(std::string_view name) {
  constexpr std::array<std::string_view, 6> kNames = {"trace", "debug", "info",
                                                      "warn",  "error", "off"};
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (lower == kNames[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  while (true) {
    const std::size_t comma = directives.find(',');
    // Without a comma, find gives npos and substr takes all the rest. Blank items are skipped, so
    // "info,,warn" parses.
    const std::string_view item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      if (equals != std::string_view::npos) {
        const std::string_view target = trim(item.substr(0, equals));
        const std::optional<int> level = level_named(trim(item.substr(equals + 1)));
        if (!is_target(target) || !level) return std::nullopt;
        filter.directives_.push_back(Directive{std::string(target), *level});
      } else if (const std::optional<int> level = level_named(item)) {
        // Level names are tried before targets, so a bare "debug" sets the level for every target.
        filter.directives_.push_back(Directive{"", *level});
      } else if (is_target(item)) {
        // 0 is LogLevel::Trace, so a bare target lets everything through.
        filter.directives_.push_back(Directive{std::string(item), 0});
      } else {
        return std::nullopt;
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

LogFilter LogFilter::default_filter() {
  // The dereference relies on kDefaultLogFilter parsing; keep that constant valid.
  return *parse(kDefaultLogFilter);
}

bool LogFilter::enabled(std::string_view target, LogLevel level) const {
  // With "info,app_core=debug", the target "app_core" first matches the empty prefix, then the
  // 8-character one, so debug (1) passes.
  const Directive* best = nullptr;
  for (const Directive& directive : directives_) {
    if (!target.starts_with(directive.target)) continue;
    // Later directives of the same target replace earlier ones.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  if (best == nullptr || best->least >= kOff) return false;
  return static_cast<int>(level) >= best->least;
}

}  // namespace quill::desktop
