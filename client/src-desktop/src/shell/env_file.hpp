#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::desktop {

// The variables an environment file may set: the program's own settings, never what changes how
// programs are found or loaded (PATH, LD_*, PYTHON*).
inline constexpr std::string_view kEnvFileVariables[] = {"QUILLBORANT_DATA_PATH",
                                                         "QUILLBORANT_LRCLIB_URL"};

// The assignments of a dotenv text, in order: "KEY=value" lines, an optional "export " in
// front, values bare (a " #" starts a comment), in single quotes (taken as they stand) or in
// double quotes (\n, \t, \", \\ unescaped). Blank lines, comments and lines that do not parse
// are skipped.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

// Reads `.env` in `directory` when present and sets each allowed variable it assigns unless
// the environment already holds it. Every failure is ignored. The names it set. Main thread,
// before other threads start.
std::vector<std::string> load_env_file(
    const std::filesystem::path& directory,
    std::span<const std::string_view> allowed = kEnvFileVariables);

}  // namespace quill::desktop
