/*
 * Turns the old JSON queue file into database rows. Each member of `entries` is mapped to a
 * status, the rows are gathered in memory and saved with one call, and only then is the file
 * renamed. A throw from the save skips the rename, so the file keeps its name.
 */
#include "analyzer/legacy_queue_import.hpp"

#include <filesystem>
#include <limits>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "library_db/records/queue_meta.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

LegacyQueueStatus status_from_legacy_queue_entry(const json::Value& entry) {
  if (!entry.is_object()) return {"queued", std::nullopt, std::nullopt};
  if (entry.find("Queued") != nullptr) return {"queued", std::nullopt, std::nullopt};
  // {"Analyzing": 42} gives 42. The upper bound keeps the cast to the signed column type from
  // changing the value; a larger, negative or fractional number falls through to the tests below
  // and, without a "Failed" text, ends as queued.
  if (const json::Value* pct = entry.find("Analyzing");
      pct != nullptr && pct->type() == json::Value::Type::UInt &&
      pct->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return {"analyzing", static_cast<std::int64_t>(pct->as_uint()), std::nullopt};
  }
  if (const json::Value* message = entry.find("Failed");
      message != nullptr && message->is_string()) {
    return {"failed", std::nullopt, message->as_string()};
  }
  return {"queued", std::nullopt, std::nullopt};
}

void import_legacy_analysis_queue() {
  const std::filesystem::path file = data_dir() / "analysis_queue.json";
  const std::optional<std::string> text = read_file(file);
  if (!text) return;
  json::Value document;
  try {
    document = json::parse(*text);
  } catch (const json::Error&) {
    return;
  }
  const json::Value* entries = document.find("entries");
  if (entries == nullptr || !entries->is_object()) return;

  // The object keeps its members in ascending byte order of the hashes.
  std::vector<AnalysisQueueRow> rows;
  for (const auto& [hash, entry] : entries->as_object()) {
    LegacyQueueStatus status = status_from_legacy_queue_entry(entry);
    rows.push_back(AnalysisQueueRow{hash, std::move(status.status), status.analyzing_pct,
                                    std::move(status.failed_message)});
  }
  save_queue_entries(rows);

  std::filesystem::path renamed = file;
  renamed += ".bak";
  std::error_code ignored;
  std::filesystem::rename(file, renamed, ignored);
}

}  // namespace quill::core
