#include "usdx/usdx_parser.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "text/case_mapping.hpp"
#include "text/decimal_number.hpp"
#include "text/white_space.hpp"
#include "usdx/song_text.hpp"

namespace quill::core {

namespace {

// Where parsing stands while the lines are read.
struct ParseState {
  UsdxSong song;
  bool bpm_set = false;
  bool relative = false;
  std::int64_t offset = 0;  // relative mode: added to every note's start
  std::vector<UsdxNote> line;

  void end_line() {
    if (!line.empty()) song.lines.push_back(std::exchange(line, {}));
  }
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

std::optional<std::string> non_empty(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// The text before the first ",", trimmed; absent when that is empty.
std::optional<std::string> first_item(std::string_view value) {
  return non_empty(trim_unicode_white_space(value.substr(0, value.find(','))));
}

// A header number; a decimal comma counts as a point.
std::optional<double> header_number(std::string_view value) {
  std::string text(value);
  std::replace(text.begin(), text.end(), ',', '.');
  return parse_decimal_number(text);
}

void read_header(ParseState& state, std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string tag(trim_unicode_white_space(line.substr(1, colon - 1)));
  for (char& c : tag) c = ascii_upper(c);
  const std::string_view value = trim_unicode_white_space(line.substr(colon + 1));

  UsdxSong& song = state.song;
  if (tag == "TITLE") {
    song.title = value;
  } else if (tag == "ARTIST") {
    song.artist = value;
  } else if (tag == "AUDIO") {
    song.audio = value;
  } else if (tag == "MP3") {
    // AUDIO names the audio in newer files and wins over MP3 in either order.
    if (song.audio.empty()) song.audio = value;
  } else if (tag == "VIDEO") {
    song.video = non_empty(value);
  } else if (tag == "COVER") {
    song.cover = non_empty(value);
  } else if (tag == "VOCALS") {
    song.vocals = non_empty(value);
  } else if (tag == "INSTRUMENTAL") {
    song.instrumental = non_empty(value);
  } else if (tag == "LANGUAGE") {
    song.language = first_item(value);
  } else if (tag == "EDITION") {
    song.edition = first_item(value);
  } else if (tag == "BPM") {
    const auto bpm = header_number(value);
    state.bpm_set = bpm.has_value();
    if (bpm) song.bpm = *bpm;
  } else if (tag == "GAP") {
    song.gap = header_number(value).value_or(0.0);
  } else if (tag == "END") {
    song.end = header_number(value);
  } else if (tag == "RELATIVE") {
    state.relative = equals_ignoring_ascii_case(value, "yes");
  }
}

// An integer of a note or break line: blanks and tabs, an optional sign, digits. Reading goes
// on right after the last digit ("10x" gives 10 and leaves "x").
std::optional<std::int64_t> read_integer(std::string_view& rest) {
  std::size_t pos = 0;
  while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < rest.size() && (rest[pos] == '+' || rest[pos] == '-')) {
    negative = rest[pos] == '-';
    ++pos;
  }
  const std::size_t digits_start = pos;
  // Accumulated as a negative number, which reaches the minimum of the type too.
  std::int64_t value = 0;
  while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9') {
    const int digit = rest[pos] - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
    ++pos;
  }
  if (pos == digits_start) return std::nullopt;
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  rest.remove_prefix(pos);
  return value;
}

void read_note(ParseState& state, std::string_view rest) {
  const auto start = read_integer(rest);
  if (!start) return;
  const auto duration = read_integer(rest);
  if (!duration) return;
  const auto pitch = read_integer(rest);
  if (!pitch) return;
  if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);

  std::int64_t beat = *start;
  if (state.relative && __builtin_add_overflow(beat, state.offset, &beat)) return;
  state.line.push_back({std::string(rest), beat, std::max<std::int64_t>(*duration, 0),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(*pitch))});
}

// "- a b": in relative mode the beats after the break count from the break's second number
// (its first where there is only one).
void read_break(ParseState& state, std::string_view rest) {
  state.end_line();
  if (!state.relative) return;
  const auto first = read_integer(rest);
  if (!first) return;
  const auto second = read_integer(rest);
  std::int64_t offset = 0;
  if (!__builtin_add_overflow(state.offset, second.value_or(*first), &offset)) {
    state.offset = offset;
  }
}

// "P1", "P2", "P 1": the singer of a duet changes, and so does the sung line.
bool is_singer_marker(std::string_view rest) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return !rest.empty() && rest.front() >= '0' && rest.front() <= '9';
}

// Reads one body line; false at the end line.
bool read_body(ParseState& state, std::string_view line) {
  const char kind = line.front();
  const std::string_view rest = line.substr(1);
  switch (kind) {
    case ':':
    case '*':
    case 'F':
    case 'R':
    case 'G':
      read_note(state, rest);
      return true;
    case '-':
      read_break(state, rest);
      return true;
    case 'E':
      return false;
    case 'P':
      if (is_singer_marker(rest)) state.end_line();
      return true;
    default:
      return true;
  }
}

}  // namespace

UsdxSong parse_usdx_text(std::string_view text) {
  ParseState state;
  bool header = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Trailing blanks stay: they belong to the syllable.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_start_unicode_white_space(line);
    if (line.empty()) continue;

    if (header && line.front() == '#') {
      read_header(state, line);
      continue;
    }
    header = false;
    if (!read_body(state, line)) break;
  }
  state.end_line();

  UsdxSong& song = state.song;
  if (song.title.empty()) throw CoreError::message("Missing #TITLE tag");
  if (song.artist.empty()) throw CoreError::message("Missing #ARTIST tag");
  if (song.audio.empty()) throw CoreError::message("Missing #AUDIO/#MP3 tag");
  if (!state.bpm_set || !(song.bpm > 0)) throw CoreError::message("Missing or invalid #BPM tag");
  return std::move(state.song);
}

UsdxSong parse_usdx(const std::filesystem::path& path) {
  return parse_usdx_text(decode_song_text(read_file_or_throw(path)));
}

}  // namespace quill::core
