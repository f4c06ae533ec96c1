#include "lrc/lrc_parser.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core_error/core_error.hpp"
#include "json/record.hpp"
#include "text/decimal_number.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

constexpr auto kWord = json::record("LrcWord",  //
                                    json::field("word", P::Required, &LrcWord::word),
                                    json::field("start", P::Required, &LrcWord::start),
                                    json::field("end", P::Required, &LrcWord::end));

constexpr auto kSegment =
    json::record("LrcSegment",  //
                 json::field("text", P::Required, &LrcSegment::text),
                 json::field("start", P::Required, &LrcSegment::start),
                 json::field("end", P::Required, &LrcSegment::end),
                 json::field("words", P::Required, &LrcSegment::words, kWord));

constexpr std::string_view kNoTimedLines = "No timestamped lyric lines found in the provided LRC";
// Lines that start together do not end each other.
constexpr double kSameStart = 0.000001;
// How long the last line lasts when nothing follows it.
constexpr double kLastLineSeconds = 4.0;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_offset_name(std::string_view name) {
  constexpr std::string_view kOffset = "offset";
  if (name.size() != kOffset.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c =
        name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kOffset[i]) return false;
  }
  return true;
}

// A word of an enhanced line, with its stamps as written, before any offset.
struct RawWord {
  // None for text before the line's first word stamp: it starts with each copy of the line.
  std::optional<double> time;
  // The stamp that follows the word, where the next word begins or the singing pauses; none
  // for a last word that no stamp closes.
  std::optional<double> end;
  std::string text;
};

struct RawLine {
  std::string text;
  std::vector<RawWord> words;
  double start = 0;
  // The offset in force on the line the text came from; its words move with it.
  double offset = 0;
};

double clamp_start(double stamp, double offset) {
  return std::max(stamp + offset, 0.0);
}

// The words of an enhanced line, timed by their "<mm:ss.xx>" stamps. Each stamp starts the text
// after it and ends the word before it, so a stamp followed by nothing ("world <00:02.00>")
// closes the last word. Text before the first stamp is a word of its own that starts with the
// line: lyrics sites write the first word of a line without a stamp of its own.
std::vector<RawWord> read_word_stamps(std::string_view text) {
  std::vector<RawWord> words;
  std::string pending;
  std::optional<double> current;
  bool seen_stamp = false;
  const auto flush = [&] {
    const std::string_view piece = trim_unicode_white_space(pending);
    if (!piece.empty()) words.push_back({current, std::nullopt, std::string(piece)});
    pending.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      const std::size_t close = text.find('>', i + 1);
      if (close != std::string_view::npos) {
        if (const auto time = parse_lrc_timestamp(text.substr(i + 1, close - i - 1))) {
          flush();
          if (!words.empty() && !words.back().end) words.back().end = *time;
          current = *time;
          seen_stamp = true;
          i = close + 1;
          continue;
        }
      }
    }
    pending.push_back(text[i]);
    ++i;
  }
  // Without any word stamp the line stays one untimed piece of text.
  if (seen_stamp) {
    flush();
  } else {
    words.clear();
  }
  return words;
}

// Collects the raw lines and bare-stamp break times of the whole text.
void read_lines(std::string_view text, std::vector<RawLine>& lines, std::vector<double>& breaks) {
  double offset = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view rest = trim_unicode_white_space(text.substr(pos, end - pos));
    pos = end + 1;

    std::vector<double> stamps;
    // The last offset tag of a line decides, also when its value does not read.
    std::optional<double> line_offset;
    while (rest.starts_with('[')) {
      const std::size_t close = rest.find(']');
      if (close == std::string_view::npos) break;
      const std::string_view content = rest.substr(1, close - 1);
      rest = trim_start_unicode_white_space(rest.substr(close + 1));
      if (!content.empty() && is_ascii_digit(content.front())) {
        if (const auto stamp = parse_lrc_timestamp(content)) stamps.push_back(*stamp);
        continue;
      }
      const std::size_t colon = content.find(':');
      if (colon != std::string_view::npos && is_offset_name(content.substr(0, colon))) {
        line_offset = parse_decimal_number(trim_unicode_white_space(content.substr(colon + 1)));
      }
    }
    if (line_offset) offset = *line_offset / 1000.0;
    if (stamps.empty()) continue;

    if (trim_unicode_white_space(rest).empty()) {
      for (const double stamp : stamps) {
        const double at = clamp_start(stamp, offset);
        if (std::isfinite(at)) breaks.push_back(at);
      }
      continue;
    }
    std::string line_text(rest);
    std::vector<RawWord> words;
    if (rest.find('<') != std::string_view::npos) {
      words = read_word_stamps(rest);
      if (!words.empty()) {
        line_text.clear();
        for (const RawWord& word : words) {
          if (!line_text.empty()) line_text.push_back(' ');
          line_text += word.text;
        }
      }
    }
    for (const double stamp : stamps) {
      const double start = clamp_start(stamp, offset);
      if (!std::isfinite(start)) continue;
      lines.push_back({line_text, words, start, offset});
    }
  }
}

std::vector<LrcWord> timed_words(const RawLine& line, double line_end) {
  if (line.words.empty()) return {{line.text, line.start, line_end}};
  std::vector<LrcWord> words;
  words.reserve(line.words.size());
  for (const RawWord& word : line.words) {
    double start = word.time ? clamp_start(*word.time, line.offset) : line.start;
    if (!std::isfinite(start)) start = line.start;
    double end = word.end ? *word.end + line.offset : line_end;
    // A stamp earlier than the one before it gives an empty word, never a negative one.
    if (!(end >= start) || !std::isfinite(end)) end = start;
    words.push_back({word.text, start, end});
  }
  return words;
}

}  // namespace

std::optional<double> parse_lrc_timestamp(std::string_view inside) {
  const std::string_view text = trim_unicode_white_space(inside);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto minutes = parse_decimal_number(trim_unicode_white_space(text.substr(0, colon)));
  if (!minutes) return std::nullopt;

  const std::string_view rest = text.substr(colon + 1);
  const std::size_t second_colon = rest.find(':');
  double seconds = 0;
  if (second_colon == std::string_view::npos) {
    const auto value = parse_decimal_number(trim_unicode_white_space(rest));
    if (!value) return std::nullopt;
    seconds = *value;
  } else {
    const auto whole = parse_decimal_number(trim_unicode_white_space(rest.substr(0, second_colon)));
    if (!whole) return std::nullopt;
    const std::string_view digits = trim_unicode_white_space(rest.substr(second_colon + 1));
    if (!std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return std::nullopt;
    // The digits are a decimal fraction whatever their number: "0." in front reads them so.
    const double fraction =
        digits.empty() ? 0.0 : parse_decimal_number("0." + std::string(digits)).value_or(0.0);
    seconds = *whole + fraction;
  }
  const double total = *minutes * 60.0 + seconds;
  if (!std::isfinite(total)) return std::nullopt;
  return total;
}

std::vector<LrcSegment> parse_lrc(std::string_view text) {
  std::vector<RawLine> lines;
  std::vector<double> boundaries;
  read_lines(text, lines, boundaries);
  if (lines.empty()) throw CoreError::message(std::string(kNoTimedLines));

  std::stable_sort(lines.begin(), lines.end(),
                   [](const RawLine& a, const RawLine& b) { return a.start < b.start; });
  for (const RawLine& line : lines) boundaries.push_back(line.start);
  std::sort(boundaries.begin(), boundaries.end());

  std::vector<LrcSegment> segments;
  segments.reserve(lines.size());
  for (RawLine& line : lines) {
    const auto next =
        std::upper_bound(boundaries.begin(), boundaries.end(), line.start + kSameStart);
    const double end = next != boundaries.end() ? *next : line.start + kLastLineSeconds;
    std::vector<LrcWord> words = timed_words(line, end);
    segments.push_back({std::move(line.text), line.start, end, std::move(words)});
  }
  return segments;
}

void encode_lrc_segment(json::Encoder& out, const LrcSegment& segment) {
  kSegment.write(out, segment);
}

json::Value lrc_segment_to_value(const LrcSegment& segment) {
  return json::encode_value([&](json::Encoder& out) { encode_lrc_segment(out, segment); });
}

}  // namespace quill::core
