/*
 * Keeps one jukebox record shared by all clients, applies their frames to it and tells the bus
 * about the result. A frame's text is decoded into a ClientFrame, apply changes the record under
 * the mutex, and take_held decides whether the change goes out now or waits for the interval to
 * pass. When it waits, the caller gets a time and must call flush_held then, or the change stays
 * unpublished until another call that publishes. Emitting happens after the mutex is released.
 */
#include "jukebox/jukebox.hpp"

#include <limits>
#include <utility>

#include "json/error.hpp"
#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"

namespace quill::server {

namespace {

using P = json::Presence;

// Every key, in ascending byte order; the floats widened to double, non-finite ones null.
constexpr auto kJukeboxState =
    json::record("JukeboxState", json::field("controller", P::Required, &JukeboxState::controller),
                 json::field("current_song", P::Required, &JukeboxState::current_song),
                 json::field("mic_owner", P::Required, &JukeboxState::mic_owner),
                 json::field("paused", P::Required, &JukeboxState::paused),
                 json::field("pitch_hz", P::Required, &JukeboxState::pitch_hz),
                 json::field("position_ms", P::Required, &JukeboxState::position_ms),
                 json::field("rms", P::Required, &JukeboxState::rms),
                 json::field("score", P::Required, &JukeboxState::score),
                 json::field("theme", P::Required, &JukeboxState::theme));

// The frames' own fields, each optional: a field given twice, or with a value of the wrong kind
// or range, refuses the frame. Keys that a frame does not use are ignored.
constexpr auto kClientFrame =
    json::tagged("type", "ClientFrame",
                 {"jukebox.claim_mic", "jukebox.release_mic", "jukebox.set", "jukebox.pitch",
                  "jukebox.score"},
                 json::record<ClaimMic>("ClaimMic"), json::record<ReleaseMic>("ReleaseMic"),
                 json::record("SetJukebox", json::field("force", P::Defaulted, &SetJukebox::force),
                              json::field("current_song", P::Defaulted, &SetJukebox::current_song),
                              json::field("paused", P::Defaulted, &SetJukebox::paused),
                              json::field("position_ms", P::Defaulted, &SetJukebox::position_ms),
                              json::field("theme", P::Defaulted, &SetJukebox::theme),
                              json::field("score", P::Defaulted, &SetJukebox::score)),
                 json::record("Pitch", json::field("hz", P::Defaulted, &Pitch::hz),
                              json::field("rms", P::Defaulted, &Pitch::rms)),
                 json::record("Score", json::field("delta", P::Required, &Score::delta)))
        .objects_only();

// Gives `field` the value; true when that changed it.
template <class Field, class Value>
bool replace(Field& field, Value&& value) {
  // Equal values count as no change, which is what keeps repeated frames off the bus.
  if (field == value) return false;
  field = std::forward<Value>(value);
  return true;
}

}  // namespace

json::Value jukebox_to_value(const JukeboxState& s) {
  return json::encode_value([&](json::Encoder& e) { kJukeboxState.write(e, s); });
}

std::optional<ClientFrame> decode_client_frame(std::string_view text) {
  try {
    // Reading and finishing both happen inside the try, so a json::Error from either refuses the
    // whole frame and no half-read frame gets out.
    json::TextDecoder d(text);
    ClientFrame frame = kClientFrame.read(d);
    d.finish();
    return frame;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

JukeboxState Jukebox::snapshot() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

// Within the interval this leaves the held flags set and gives only a time: after a publish at 100
// ms, a change at 104 ms gets held_until 110 ms. Once the interval has passed, it clears both
// flags and hands over what they stood for.
Jukebox::Publish Jukebox::take_held() {
  const Clock::time_point now = now_();
  if (now < last_publish_ + kPublishInterval)
    return {.held_until = last_publish_ + kPublishInterval};
  Publish what;
  what.deny = std::exchange(deny_held_, false);
  // The flag is cleared even when the record is back to what was last published, for example
  // paused and resumed within one interval; then no record goes out.
  if (std::exchange(state_held_, false) && state_ != published_) {
    what.state = state_;
    published_ = state_;
  }
  // The interval starts anew only when something goes out, so an undone change does not delay the
  // next one.
  if (what.deny || what.state) last_publish_ = now;
  return what;
}

// Runs without the mutex and works on the copy in `what`, since state_ may already be changing on
// another thread.
void Jukebox::publish(const Publish& what) const {
  if (what.deny) {
    json::Object deny;
    deny.insert_or_assign("reason", "mic-owned");
    bus_.emit("jukebox.deny", std::move(deny));
  }
  if (what.state) bus_.emit("jukebox", jukebox_to_value(*what.state));
}

std::optional<Jukebox::Clock::time_point> Jukebox::apply(ClientId sender,
                                                         const ClientFrame& frame) {
  Publish what;
  {
    const std::lock_guard lock(mutex_);
    JukeboxState& s = state_;
    bool changed = false;
    bool denied = false;
    if (std::holds_alternative<ClaimMic>(frame)) {
      if (!s.mic_owner) {
        s.mic_owner = sender;
        // The first to take the microphone also becomes controller, but only when nobody is; an
        // existing controller keeps its place.
        if (!s.controller) s.controller = sender;
        changed = true;
      }
      // True only when another client holds the microphone. The owner claiming it again changes
      // nothing and is not denied.
      denied = s.mic_owner != sender;
    } else if (std::holds_alternative<ReleaseMic>(frame)) {
      if (s.mic_owner == sender) {
        s.mic_owner.reset();
        changed = true;
      }
    } else if (const auto* set = std::get_if<SetJukebox>(&frame)) {
      bool apply_patch = false;
      // A frame from a client that is not the controller is ignored unless it is forced. The
      // controller may send force too: the controller field then stays unchanged and the patch
      // still applies.
      if (!s.controller || set->force) {
        changed = replace(s.controller, sender);
        apply_patch = true;
      } else {
        apply_patch = s.controller == sender;
      }
      if (apply_patch) {
        // The fields are joined with |= rather than ||, because a short circuit would skip the
        // remaining replacements after the first change.
        if (set->current_song) changed |= replace(s.current_song, set->current_song);
        if (set->paused) changed |= replace(s.paused, *set->paused);
        if (set->position_ms) changed |= replace(s.position_ms, *set->position_ms);
        if (set->theme) changed |= replace(s.theme, set->theme);
        if (set->score) changed |= replace(s.score, *set->score);
      }
    } else if (const auto* pitch = std::get_if<Pitch>(&frame)) {
      // Readings from anyone but the microphone's owner are dropped. An absent hz or rms clears
      // the stored value here, unlike the absent fields of a SetJukebox frame.
      if (s.mic_owner == sender) {
        changed = replace(s.pitch_hz, pitch->hz);
        changed |= replace(s.rms, pitch->rms);
      }
    } else if (const auto* score = std::get_if<Score>(&frame)) {
      // Added in 64 bits and then clamped to the range of the unsigned score: 5 with a delta of -8
      // gives -3, stored as 0, and a sum above 4294967295 stays at that maximum. Any client may
      // send a delta.
      const std::int64_t sum = static_cast<std::int64_t>(s.score) + score->delta;
      const std::int64_t max = std::numeric_limits<std::uint32_t>::max();
      changed = replace(s.score, static_cast<std::uint32_t>(sum < 0 ? 0 : (sum > max ? max : sum)));
    }
    if (!changed && !denied) return std::nullopt;
    // Joined to what is already held, so several frames within one interval end in one publish of
    // the newest record and at most one denial.
    state_held_ |= changed;
    deny_held_ |= denied;
    what = take_held();
  }
  publish(what);
  return what.held_until;
}

std::optional<Jukebox::Clock::time_point> Jukebox::release_client(ClientId client) {
  Publish what;
  {
    const std::lock_guard lock(mutex_);
    bool changed = false;
    if (state_.mic_owner == client) {
      state_.mic_owner.reset();
      changed = true;
    }
    if (state_.controller == client) {
      state_.controller.reset();
      changed = true;
    }
    // Most sessions hold nothing: their end tells the others nothing, and a burst of them must
    // not push a phone's events off the bus.
    if (!changed) return std::nullopt;
    // Goes through the same interval as a frame, so the caller must also act on a time returned
    // when a session ends.
    state_held_ = true;
    what = take_held();
  }
  publish(what);
  return what.held_until;
}

std::optional<Jukebox::Clock::time_point> Jukebox::flush_held() {
  Publish what;
  {
    const std::lock_guard lock(mutex_);
    // An earlier call may have published everything already; an extra or late timer then ends here
    // with no new time to wait for.
    if (!deny_held_ && !state_held_) return std::nullopt;
    what = take_held();
  }
  publish(what);
  return what.held_until;
}

}  // namespace quill::server
