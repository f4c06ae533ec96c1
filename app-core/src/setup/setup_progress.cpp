/*
 * Turns a progress report into a JSON object through a constant field table.
 */
#include "setup/setup_progress.hpp"

#include "json/record.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

// Step names are listed in enumerator order: Uv has value 3 and "uv" stands at index 3, so both
// lists must change together.
constexpr auto kSetupProgress =
    json::record("SetupProgress",
                 json::field("step", P::Required, &SetupProgress::step,
                             json::codec::unit_enum<SetupStep>(kSetupStepNames)),
                 json::field("percent", P::Required, &SetupProgress::percent),
                 json::field("action", P::Required, &SetupProgress::action));

}  // namespace

void encode_setup_progress(json::Encoder& e, const SetupProgress& progress) {
  kSetupProgress.write(e, progress);
}

}  // namespace quill::core
