#pragma once

#include <string_view>

namespace quill::core {

// Whether `name` is a temporary the analyzer writes beside a song's stem or transcript in the
// songs cache: "." and the target's name ("<32 hex digits of the file hash>_…"), ".part-", then
// the random part and the target's extension. A living analyzer holds every one of its own
// (flock), from its creation to its rename; start-up removes the others (held_temporary.hpp).
bool is_analyzer_temporary(std::string_view name);

}  // namespace quill::core
