#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace quill::core {

// The row fields that one entry of the legacy analysis_queue.json becomes.
struct LegacyQueueStatus {
  std::string status;  // "queued", "analyzing" or "failed"
  std::optional<std::int64_t> analyzing_pct;
  std::optional<std::string> failed_message;

  friend bool operator==(const LegacyQueueStatus&, const LegacyQueueStatus&) = default;
};

// {"Queued": any} is queued; else {"Analyzing": n} with a whole number n >= 0 written without
// fraction or exponent is analyzing n; else {"Failed": "text"} is failed with the text; every
// other value is queued. Never fails.
LegacyQueueStatus status_from_legacy_queue_entry(const json::Value& entry);

// Moves the entries of analysis_queue.json in the data directory into the analysis_queue table
// in one transaction, then renames the file to analysis_queue.json.bak so it is imported once.
// A missing, unreadable or unparsable file, or one whose `entries` is not an object, is left as
// it is without a word. Throws the CoreError of the database; the file then stays for the next
// start. Start-up thread, after the library connection is installed; takes the library lock.
void import_legacy_analysis_queue();

}  // namespace quill::core
