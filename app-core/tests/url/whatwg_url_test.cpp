#include "url/whatwg_url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json/text_decoder.hpp"
#include "json/value.hpp"
#include "platform/process.hpp"

namespace quill::core {
namespace {

constexpr const char* kTable = QUILL_SOURCE_DIR "/app-core/tests/fixtures/whatwg_urls.json";

struct Row {
  std::string input;
  std::string expected;  // the serialised URL, or "! " and our error text
};

std::vector<Row> read_table() {
  std::ifstream in(kTable);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<Row> rows;
  const json::Value table = json::parse(text.str());
  for (const json::Value& row : table.as_array()) {
    rows.push_back({row.as_array().at(0).as_string(), row.as_array().at(1).as_string()});
  }
  return rows;
}

std::string outcome(std::string_view input) {
  const auto parsed = parse_whatwg_url(input);
  if (const auto* error = std::get_if<UrlError>(&parsed)) {
    return "! " + std::string(url_error_text(*error));
  }
  return std::get<WhatwgUrl>(parsed).href();
}

TEST(WhatwgUrl, ParsesAndSerialisesTheTable) {
  const std::vector<Row> rows = read_table();
  ASSERT_GT(rows.size(), 50U);
  for (const Row& row : rows) EXPECT_EQ(outcome(row.input), row.expected) << row.input;
}

// Node's own URL class is a WHATWG parser: each row must be accepted or refused by both alike,
// and serialised to the same text. The node on PATH: the system's, or the project's own where
// the scripts put it first (scripts/node-env).
TEST(WhatwgUrl, AgreesWithNodeOnTheTable) {
  const ProcessResult node = run_process(ProcessSpec{
      .program = "/usr/bin/env",
      .args = {"node", "-e",
               "const rows = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
               "console.log(JSON.stringify(rows.map(([input]) => {"
               "  try { return new URL(input).href; } catch { return null; } })));",
               kTable},
      .timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(node.succeeded()) << node.stderr_data;
  const json::Value answers = json::parse(node.stdout_data);
  const std::vector<Row> rows = read_table();
  ASSERT_EQ(answers.as_array().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Value& node_href = answers.as_array()[i];
    const std::string ours = outcome(rows[i].input);
    if (node_href.is_null()) {
      EXPECT_TRUE(ours.starts_with("! ")) << rows[i].input << " -> " << ours;
    } else {
      EXPECT_EQ(ours, node_href.as_string()) << rows[i].input;
    }
  }
}

// The standard's domain-to-ASCII checks the bidi rule, which Node's parser leaves out: a label
// that starts left-to-right may not hold a right-to-left letter, in either form.
TEST(WhatwgUrl, RefusesLabelsThatBreakTheBidiRule) {
  for (const char* input : {"https://a\u0644.example/x.png", "https://xn--a-noc.example/x.png",
                            "https://a1\u0644.example/x.png", "https://\u0644a.example/x.png"}) {
    EXPECT_EQ(outcome(input), "! invalid international domain name") << input;
  }
}

TEST(WhatwgUrl, KeepsTheComponents) {
  const auto parsed = parse_whatwg_url("https://u:p@[::1]:8443/a/b.png?q#f");
  const auto& url = std::get<WhatwgUrl>(parsed);
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "u");
  EXPECT_EQ(url.password, "p");
  EXPECT_EQ(url.host, "[::1]");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.path(), "/a/b.png");
  EXPECT_EQ(url.query, "q");
  EXPECT_EQ(url.fragment, "f");
  const auto opaque = std::get<WhatwgUrl>(parse_whatwg_url("mailto:x@y"));
  EXPECT_FALSE(opaque.host.has_value());
  EXPECT_EQ(opaque.path(), "x@y");
}

}  // namespace
}  // namespace quill::core
