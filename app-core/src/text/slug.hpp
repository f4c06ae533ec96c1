#pragma once

#include <string>
#include <string_view>

namespace quill::core {

// A text made fit for a file name: letters and digits of any script (with the combining marks
// that belong to them) in their full lower-case form, every run of other characters as one
// "-", and no "-" at either end. "AC/DC" gives "ac-dc"; punctuation alone gives "". Ill-formed
// UTF-8 bytes count as other characters. Any thread.
std::string alphanumeric_slug(std::string_view text);

}  // namespace quill::core
