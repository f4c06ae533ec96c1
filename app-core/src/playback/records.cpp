/*
 * Defines the JSON form of the playback records that are stored or exchanged: queue, session,
 * status, progress, options, controls and commands. Constexpr tables tie keys to members, and the
 * larger ones are built from the smaller, so a table must come after those it uses. The public
 * functions only pick a table and pass the encoder or decoder on; where both directions exist they
 * share one table, so a renamed key changes reading and writing together. The tables hold no
 * mutable state.
 */
#include "playback/records.hpp"

#include "json/record.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
namespace pc = playback_control;

// Joins the song's separate encode and decode functions into one codec, so that the queue entry
// and the session can both nest a song.
constexpr auto kSong = json::codec::with(encode_song, decode_song);
constexpr auto kPlayerCodec = json::codec::with(encode_playback_player, decode_playback_player);

constexpr auto kQueueEntry =
    json::record("PlaybackQueueEntry",  //
                 json::field("id", P::Required, &PlaybackQueueEntry::id),
                 json::field("song", P::Required, &PlaybackQueueEntry::song, kSong),
                 json::field("tempo", P::Required, &PlaybackQueueEntry::tempo),
                 json::field("keyOffset", P::Required, &PlaybackQueueEntry::key_offset));

// The last two fields are left out of the output while they hold their defaults. A session with no
// playback id and no players is written with just song and queuePlayback, and reading that back
// gives the same session, because neither key is required.
constexpr auto kSession = json::record(
    "PlaybackSession",  //
    json::field("song", P::Required, &PlaybackSession::song, kSong),
    json::field("queuePlayback", P::Required, &PlaybackSession::queue_playback),
    json::field("playbackId", P::Optional, &PlaybackSession::playback_id).omit_when_default(),
    json::field("players", P::Defaulted, &PlaybackSession::players, kPlayerCodec)
        .omit_when_default());

constexpr auto kStatus =
    json::record("PlaybackStatus",  //
                 json::field("active", P::Required, &PlaybackStatus::active),
                 json::field("paused", P::Required, &PlaybackStatus::paused),
                 json::field("finished", P::Required, &PlaybackStatus::finished),
                 json::field("hasNext", P::Required, &PlaybackStatus::has_next),
                 json::field("sessionPlayback", P::Required, &PlaybackStatus::session_playback));

// This is not kStatus with more fields at the end: playing sits second, so the array forms of the
// two do not line up. The line positions at the end have no omit_when_default, unlike the
// session's playbackId, so their keys are written even when there is no such line.
constexpr auto kProgress =
    json::record("PlaybackProgress",  //
                 json::field("active", P::Required, &PlaybackProgress::active),
                 json::field("playing", P::Required, &PlaybackProgress::playing),
                 json::field("paused", P::Required, &PlaybackProgress::paused),
                 json::field("finished", P::Required, &PlaybackProgress::finished),
                 json::field("hasNext", P::Required, &PlaybackProgress::has_next),
                 json::field("sessionPlayback", P::Required, &PlaybackProgress::session_playback),
                 json::field("positionMs", P::Required, &PlaybackProgress::position_ms),
                 json::field("durationMs", P::Required, &PlaybackProgress::duration_ms),
                 json::field("skipIntro", P::Required, &PlaybackProgress::skip_intro),
                 json::field("skipOutro", P::Required, &PlaybackProgress::skip_outro),
                 json::field("previousLineMs", P::Optional, &PlaybackProgress::previous_line_ms),
                 json::field("nextLineMs", P::Optional, &PlaybackProgress::next_line_ms));

constexpr auto kRemoteOption =
    json::record("RemoteOption",  //
                 json::field("key", P::Required, &RemoteOption::key),
                 json::field("label", P::Required, &RemoteOption::label));

// Shared by the microphone list in the options, by the single decoder and by the list encoder
// below, so a key changed here changes in all three.
constexpr auto kRemoteMicrophone =
    json::record("RemoteMicrophone",  //
                 json::field("deviceId", P::Required, &RemoteMicrophone::device_id),
                 json::field("label", P::Required, &RemoteMicrophone::label));

// The microphones, themes and flavors fields take the codec of one element and apply it to a whole
// list. A field added later belongs at the end and must be defaulted, as songTitle is, or shorter
// arrays would stop reading.
constexpr auto kOptions = json::record(
    "PlaybackOptions",  //
    json::field("guideVolume", P::Required, &PlaybackOptions::guide_volume),
    json::field("guideAvailable", P::Required, &PlaybackOptions::guide_available),
    json::field("multiplayer", P::Required, &PlaybackOptions::multiplayer),
    json::field("micEnabled", P::Required, &PlaybackOptions::mic_enabled),
    json::field("micMonitorEnabled", P::Required, &PlaybackOptions::mic_monitor_enabled),
    json::field("selectedMicId", P::Optional, &PlaybackOptions::selected_mic_id),
    json::field("microphones", P::Required, &PlaybackOptions::microphones, kRemoteMicrophone),
    json::field("themes", P::Required, &PlaybackOptions::themes, kRemoteOption),
    json::field("themeKey", P::Required, &PlaybackOptions::theme_key),
    json::field("flavors", P::Required, &PlaybackOptions::flavors, kRemoteOption),
    json::field("flavorKey", P::Required, &PlaybackOptions::flavor_key),
    json::field("flavorAvailable", P::Required, &PlaybackOptions::flavor_available),
    // Came after the other twelve: their array form, without it, still reads.
    json::field("songTitle", P::Defaulted, &PlaybackOptions::song_title));

// The "type" key tells which control an object holds. The tags come from a separate array, so the
// records here have to stand in the same order as the tags. Controls without fields name their
// struct as a template argument, since there is no member pointer to deduce it from.
constexpr auto kControl = json::tagged(
    "type", "PlaybackControl", kPlaybackControlTags,
    json::record("Seek", json::field("positionMs", P::Required, &pc::Seek::position_ms)),
    json::record<pc::SkipIntro>("SkipIntro"), json::record<pc::SkipOutro>("SkipOutro"),
    json::record("SetGuideVolume", json::field("volume", P::Required, &pc::SetGuideVolume::volume)),
    json::record<pc::ToggleMic>("ToggleMic"),
    json::record("SelectMic", json::field("deviceId", P::Required, &pc::SelectMic::device_id)),
    json::record<pc::ToggleMonitoring>("ToggleMonitoring"),
    json::record("SelectTheme", json::field("key", P::Required, &pc::SelectTheme::key)),
    json::record("SelectFlavor", json::field("key", P::Required, &pc::SelectFlavor::key)));

// Kept apart from the request record because a command is also written alone, as a bare name.
constexpr auto kCommandName = json::codec::unit_enum<PlaybackCommand>(kPlaybackCommandNames);

// Wraps the name in an object under "command", the same key and the same name table that
// decode_playback_command_args reads, so a request written here is a valid payload there.
constexpr auto kCommandRequest = json::record(
    "PlaybackCommandRequest",
    json::field("command", P::Required, &PlaybackCommandRequest::command, kCommandName));

}  // namespace

// The list codec is built around the entry table at the call; an empty queue becomes an empty
// array.
void encode_playback_queue(json::Encoder& e, const std::vector<PlaybackQueueEntry>& queue) {
  json::codec::list(kQueueEntry).write(e, queue);
}

void encode_playback_session(json::Encoder& e, const PlaybackSession& session) {
  kSession.write(e, session);
}

PlaybackSession decode_playback_session(json::Decoder& d) {
  return kSession.read(d);
}

void encode_playback_status(json::Encoder& e, const PlaybackStatus& status) {
  kStatus.write(e, status);
}

PlaybackStatus decode_playback_status(json::Decoder& d) {
  return kStatus.read(d);
}

void encode_playback_progress(json::Encoder& e, const PlaybackProgress& progress) {
  kProgress.write(e, progress);
}

PlaybackProgress decode_playback_progress(json::Decoder& d) {
  return kProgress.read(d);
}

void encode_playback_options(json::Encoder& e, const PlaybackOptions& options) {
  kOptions.write(e, options);
}

PlaybackOptions decode_playback_options(json::Decoder& d) {
  return kOptions.read(d);
}

// Reads one microphone only. The set-microphones arguments call it for each element of their
// array.
RemoteMicrophone decode_remote_microphone(json::Decoder& d) {
  return kRemoteMicrophone.read(d);
}

void encode_remote_microphones(json::Encoder& e, const std::vector<RemoteMicrophone>& list) {
  json::codec::list(kRemoteMicrophone).write(e, list);
}

void encode_playback_control(json::Encoder& e, const PlaybackControl& control) {
  kControl.write(e, control);
}

PlaybackControl decode_playback_control(json::Decoder& d) {
  return kControl.read(d);
}

void encode_playback_command(json::Encoder& e, PlaybackCommand command) {
  kCommandName.write(e, command);
}

void encode_playback_command_request(json::Encoder& e, const PlaybackCommandRequest& request) {
  kCommandRequest.write(e, request);
}

}  // namespace quill::core
