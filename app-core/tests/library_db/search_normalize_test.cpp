#include "library_db/store/search_normalize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quill::core {
namespace {

struct NormalizeCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const NormalizeCase& c, std::ostream* os) {
  *os << c.name;
}

// The 128 ASCII characters in order, with A-Z lowered when asked.
std::string ascii_characters(bool lowered) {
  std::string text;
  for (int c = 0; c < 128; ++c) {
    text += static_cast<char>(lowered && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return text;
}

class SearchNormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(SearchNormalizeTest, Normalizes) {
  EXPECT_EQ(search_normalize(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SearchNormalizeTest,
    ::testing::Values(
        NormalizeCase{"Empty", "", ""},
        NormalizeCase{"AsciiLowered", "ABBA Gold 1979", "abba gold 1979"},
        NormalizeCase{"AccentRemoved", "Beyoncé", "beyonce"},
        NormalizeCase{"PrecomposedAndDecomposedAlike", "Be\x79o\x6E\x63\x65\xCC\x81", "beyonce"},
        NormalizeCase{"StackedMarksRemoved", "Ǻ Ṩ", "a s"},
        // Every sigma, capital, final or medial, gives the medial one: a capital sigma typed at
        // the end of a search word must still find a longer word.
        NormalizeCase{"GreekSigmasAlike", "ΟΔΥΣΣΕΥΣ ΣΑΣ Σ οδυσσευς ΟΔΥΣ",
                      "οδυσσευσ σασ σ οδυσσευσ οδυσ"},
        NormalizeCase{"DottedCapitalI", "İstanbul", "istanbul"},
        NormalizeCase{"SharpSStays", "Straße", "straße"},
        // Hangul syllables fall apart into their conjoining jamo, which are letters: kept.
        NormalizeCase{"HangulDecomposed", "한국", "\u1112\u1161\u11AB\u1100\u116E\u11A8"},
        NormalizeCase{"JapaneseVoicingMarkRemoved", "ガ", "カ"},
        NormalizeCase{"InvalidBytesReplaced",
                      "a\xFF"
                      "b",
                      "a\xEF\xBF\xBD"
                      "b"},
        NormalizeCase{"AccentedLettersAmongAscii", "\u00C0BC d\u00C9f \u00D1!", "abc def n!"},
        // Sigmas among letters that lose their accents, and a final sigma among ASCII.
        NormalizeCase{"SigmaAfterAccentedLetters", "\u03A3\u039F\u03A6\u038A\u0391\u03A3",
                      "\u03C3\u03BF\u03C6\u03B9\u03B1\u03C3"},
        NormalizeCase{"FinalSigmaAmongAscii", "ab\u03C2 c", "ab\u03C3 c"},
        NormalizeCase{"EveryAsciiCharacter", ascii_characters(false), ascii_characters(true)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quill::core
