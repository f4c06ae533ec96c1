#pragma once

#include <optional>
#include <string>

#include "library_db/records/queue_meta.hpp"
#include "song/song.hpp"
#include "support/fake_analyzer.hpp"

namespace quill::test {

// The fake analyzer's data directory with songs.db installed as the library connection, and a
// worker that tests can wait for. Tear-down also waits for the worker to end and forgets pending
// cancellations.
class AnalyzerTest : public FakeAnalyzerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A local song in the library whose audio file exists; hash = 32 hex digits of `n`.
  core::Song add_song(int n);
  std::optional<core::AnalysisQueueRow> queue_row(const std::string& hash) const;
  // Waits until every worker the queue started has ended.
  void wait_idle() const;

  // No test reaches the real lyrics service: searches fail at once unless a test points them
  // at a fake of its own.
  ScopedEnv lrclib_env_{"QUILLBORANT_LRCLIB_URL", "http://127.0.0.1:1"};
};

std::string hash_of(int n);

}  // namespace quill::test
