#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace quill::core {

// The form in which library texts and search words are compared: canonical decomposition,
// every combining mark removed, then the full lower-case mapping ("Beyoncé" -> "beyonce"), with
// final sigma folded into the medial one, so that a word typed in capitals finds longer words.
// Never fails; invalid UTF-8 is read as U+FFFD.
std::string search_normalize(std::string_view text);
// The same into `out`, whose text it replaces (its room kept for the next).
void search_normalize(std::string_view text, std::string& out);

// Registers search_normalize(text) on the connection: one argument, deterministic, UTF-8; an
// argument that is not text fails the statement. Returns SQLite's result code.
int register_search_normalize(sqlite3* db);

}  // namespace quill::core
