#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_db/listing/song_filters.hpp"
#include "song/song_target.hpp"

namespace quill::core {

// The operations behind the analysis commands. Each turns a SongTarget into file hashes and
// works through them song by song. Only a failed selection (and the collected failures of
// refresh_metadata) is thrown, as CoreError; a failed file deletion, settings save, record
// update or row write of one song is dropped and the song still counts. Songs with an
// UltraStar bundle are passed over, and the resets also pass over songs read from a bundle
// (.kvx). Command threads; they take the queue lock and the library lock, never the analyzer
// server slot.

// An explicit list unchanged, or the songs of the filter kept by `selection`; later repeats of
// a hash are removed. Throws CoreError when the selection fails.
std::vector<std::string> resolve_song_target(const SongTarget& target, SongSelection selection);

// Queues the target's songs: an explicit list as it is, a filter's unanalysed songs that have no
// queue row yet (failed ones included). Gives how many were newly queued.
std::size_t enqueue(const SongTarget& target);

// Takes queued songs out of the queue at once and stops the song being analysed (its job
// consumes the cancellation and kills the analyzer). Gives how many songs were cancelled.
std::size_t cancel_analysis(const SongTarget& target);

// Deletes every cache file of the song (full) or only its transcripts and lyrics, clears its
// analysis fields and queues it. When it is the song being analysed, that analysis is
// cancelled and the song queued again, so the redo is not lost and the old analysis stores
// nothing. Gives enqueue_song's count (1 for such a redo).
std::size_t reset_song_analysis(std::string_view file_hash, bool full);

// Analysed songs whose transcript is not from UltraStar: a full reset each.
std::size_t reanalyze_full(const SongTarget& target);
// Analysed songs with a generated or lyrics transcript: a reset keeping the stems. A language
// that is not empty is stored as each song's language override first.
std::size_t reanalyze_transcript(const SongTarget& target,
                                 const std::optional<std::string>& language);
// As reanalyze_transcript, but the next analysis transcribes the audio even when lyrics exist.
std::size_t reanalyze_force_transcribe(const SongTarget& target);
// Aligns the song's lyrics again: a missing lyrics file is first made from the transcript's
// segment texts, then the transcripts are deleted and the song queued.
std::size_t realign(const SongTarget& target, const std::optional<std::string>& language);
// Deletes every cache file of the song and marks it unanalysed, without queuing it.
std::size_t delete_song_cache(const SongTarget& target);
// Reads each song's metadata again from the configured source and stores it. Throws CoreError
// "no active library source", the provider's error, or "Updated {n} song(s); {m} failed: ..."
// naming each failed hash with its error. May block on the network.
std::size_t refresh_metadata(const SongTarget& target);

}  // namespace quill::core
