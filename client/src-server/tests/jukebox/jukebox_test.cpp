/*
 * Checks the shared jukebox record through the frames clients send and the events the bus then
 * carries. Text is decoded by `decode_client_frame`, applied under a client id, and any change
 * shows up both in `snapshot` and as a published event. Publishing is limited by
 * `kPublishInterval`: a change that comes too soon is held, and `apply` or `release_client`
 * returns the time at which `flush_held` will publish it. The tests drive a clock of their own, so
 * no test sleeps and the interval's edges can be hit exactly.
 */
#include "jukebox/jukebox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"

namespace quill::server {
namespace {

std::string text_of(const json::Value& v) {
  std::string out;
  json::TextWriter(out).value(v);
  return out;
}

// Applies the frames in order (sender, text) and returns the events the bus carried. Each
// frame comes one publish interval after the one before, unless the test stops the clock.
struct Harness {
  // Members are initialized in this order, and it matters: `events` and `jukebox` are both built
  // from `bus`, and subscribing before the jukebox exists means none of its events is missed. The
  // clock given to the jukebox captures `this`, so a harness must stay where it was built.
  EventBus bus = EventBus::create();
  BusReceiver events = bus.subscribe();
  Jukebox::Clock::time_point now{};
  bool clock_runs = true;
  Jukebox jukebox{bus, [this] { return now; }};

  std::vector<std::string> send(ClientId sender, std::string_view text) {
    auto frame = decode_client_frame(text);
    EXPECT_TRUE(frame.has_value()) << text;
    // The step comes before the frame is applied, so the frame finds a full interval behind it and
    // its change is published at once instead of held.
    if (clock_runs) now += Jukebox::kPublishInterval;
    if (frame) held_until = jukebox.apply(sender, *frame);
    return drain();
  }
  // What the latest `apply` returned: the time a held event falls due, or empty. A frame that
  // fails to decode leaves the earlier value in place.
  std::optional<Jukebox::Clock::time_point> held_until;
  // Empties the receiver, so a later call returns only events published since this one. It stops
  // at the first result that is not an event, which includes a lag report.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (true) {
      BusReceive got = events.try_receive();
      auto* e = std::get_if<std::shared_ptr<const BusEvent>>(&got);
      if (e == nullptr) return out;
      std::string line;
      write_bus_event(line, **e);
      out.push_back(line);
    }
  }
};

TEST(Jukebox, FreshSnapshotHasEveryKeyInByteOrder) {
  EXPECT_EQ(text_of(jukebox_to_value(JukeboxState{})),
            R"({"controller":null,"current_song":null,"mic_owner":null,"paused":false,)"
            R"("pitch_hz":null,"position_ms":0,"rms":null,"score":0,"theme":null})");
  JukeboxState s;
  // The nearest float to 440.1 is about 440.1000061, and the output shows that value as a double.
  // Infinity has no JSON form, so `rms` below is written as null.
  s.pitch_hz = 440.1f;  // widened, not re-rounded
  s.rms = std::numeric_limits<float>::infinity();
  const std::string text = text_of(jukebox_to_value(s));
  EXPECT_NE(text.find(R"("pitch_hz":440.1000061035156)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rms":null)"), std::string::npos) << text;
}

TEST(Jukebox, FrameDecoding) {
  struct Case {
    std::string text;
    bool decodes;
  };
  // The numbers sit on the edges of their types: `position_ms` takes 2^64-1, `score` refuses 2^32,
  // and `delta` takes -2^31 but refuses 2^31. Unknown keys are let through, while a repeated key
  // or text after the object refuses the frame. Null is accepted for `current_song` but not for
  // `force`, and 1e2 is refused for `theme` although its value is whole.
  const std::vector<Case> cases = {
      {R"({"type":"jukebox.claim_mic"})", true},
      {R"( {"type":"jukebox.claim_mic","extra":[1,{"x":2}]} )", true},
      {R"({"type":"jukebox.set","current_song":null,"force":false})", true},
      {R"({"type":"jukebox.set","position_ms":18446744073709551615})", true},
      {R"({"type":"jukebox.pitch","hz":440,"rms":0.5})", true},
      {R"({"type":"jukebox.score","delta":-2147483648})", true},
      {"not json", false},
      {"{}", false},
      {R"({"type":"jukebox.dance"})", false},
      {R"({"type":"jukebox.claim_mic"} {})", false},
      {R"({"type":"jukebox.claim_mic","type":"jukebox.claim_mic"})", false},
      {R"({"type":"jukebox.set","position_ms":-1})", false},
      {R"({"type":"jukebox.set","position_ms":1.5})", false},
      {R"({"type":"jukebox.set","theme":1e2})", false},
      {R"({"type":"jukebox.set","force":null})", false},
      {R"({"type":"jukebox.set","paused":true,"paused":false})", false},
      {R"({"type":"jukebox.set","score":4294967296})", false},
      {R"({"type":"jukebox.set","current_song":3})", false},
      {R"({"type":"jukebox.pitch","hz":"440"})", false},
      {R"({"type":"jukebox.score"})", false},
      {R"({"type":"jukebox.score","delta":2147483648})", false},
      {R"(["jukebox.claim_mic"])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_client_frame(c.text).has_value(), c.decodes) << c.text;
  }
}

TEST(Jukebox, MicrophoneClaimReleaseAndDeny) {
  Harness h;
  auto events = h.send(1, R"({"type":"jukebox.claim_mic"})");
  ASSERT_EQ(events.size(), 1u);
  // Claiming the microphone with no controller set also gives client 1 control. The search string
  // spans three neighbouring keys and so relies on their sorted order.
  EXPECT_NE(events[0].find(R"("controller":1,"current_song":null,"mic_owner":1)"),
            std::string::npos);
  EXPECT_EQ(
      h.send(2, R"({"type":"jukebox.claim_mic"})"),
      std::vector<std::string>{R"({"type":"jukebox.deny","payload":{"reason":"mic-owned"}})"});
  EXPECT_EQ(h.jukebox.snapshot().mic_owner, 1u);
  h.send(1, R"({"type":"jukebox.release_mic"})");
  EXPECT_EQ(h.jukebox.snapshot().mic_owner, std::nullopt);
  // Giving back the microphone does not give up control; the two are held separately.
  EXPECT_EQ(h.jukebox.snapshot().controller, 1u);
}

TEST(Jukebox, ControlAndPatches) {
  Harness h;
  h.send(1, R"({"type":"jukebox.set"})");  // takes control, changes nothing else
  EXPECT_EQ(h.jukebox.snapshot().controller, 1u);
  h.send(1, R"({"type":"jukebox.set","current_song":"Song","theme":4,"position_ms":7})");
  // Another client without force: ignored.
  EXPECT_TRUE(h.send(2, R"({"type":"jukebox.set","paused":true})").empty());
  EXPECT_FALSE(h.jukebox.snapshot().paused);
  // Force moves control to client 2 and applies the patch in the same frame. The null song acts
  // like an absent key, so "Song" stays, as do the theme and position that the frame leaves out.
  h.send(2, R"({"type":"jukebox.set","paused":true,"force":true,"current_song":null})");
  JukeboxState s = h.jukebox.snapshot();
  EXPECT_EQ(s.controller, 2u);
  EXPECT_TRUE(s.paused);
  EXPECT_EQ(s.current_song, "Song");
  EXPECT_EQ(s.theme, 4u);
  EXPECT_EQ(s.position_ms, 7u);
}

TEST(Jukebox, PitchOnlyFromTheHolderAndScoreClamps) {
  Harness h;
  h.send(1, R"({"type":"jukebox.claim_mic"})");
  h.send(2, R"({"type":"jukebox.pitch","hz":300})");
  EXPECT_EQ(h.jukebox.snapshot().pitch_hz, std::nullopt);
  // 220.5 is exact in a float, so the comparison needs no tolerance.
  h.send(1, R"({"type":"jukebox.pitch","hz":220.5})");
  EXPECT_EQ(h.jukebox.snapshot().pitch_hz, 220.5f);
  EXPECT_EQ(h.jukebox.snapshot().rms, std::nullopt);

  // Client 3 holds neither microphone nor control, yet its score frames count. 3 - 5 would be -2
  // and stops at 0 instead of wrapping round.
  h.send(3, R"({"type":"jukebox.score","delta":3})");
  h.send(3, R"({"type":"jukebox.score","delta":-5})");
  EXPECT_EQ(h.jukebox.snapshot().score, 0u);
  // Client 1 got control with its claim, so client 3 needs force to set the score. It is put at
  // 2^32-1, where adding 1 must leave it unchanged.
  h.send(3, R"({"type":"jukebox.set","score":4294967295,"force":true})");
  h.send(2, R"({"type":"jukebox.score","delta":1})");
  EXPECT_EQ(h.jukebox.snapshot().score, 4294967295u);
}

TEST(Jukebox, ReleasingAClientClearsOnlyItsHoldings) {
  Harness h;
  h.send(1, R"({"type":"jukebox.claim_mic"})");
  h.send(1, R"({"type":"jukebox.pitch","hz":100,"rms":0.25})");
  // Moves past the interval begun by the pitch event; otherwise the release would be held and
  // `drain` would find nothing.
  h.now += Jukebox::kPublishInterval;
  h.jukebox.release_client(2);  // holds nothing
  EXPECT_TRUE(h.drain().empty());
  h.jukebox.release_client(1);
  auto events = h.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("controller":null)"), std::string::npos);
  EXPECT_NE(events[0].find(R"("mic_owner":null)"), std::string::npos);
  // Only the holdings go: the last pitch stays in the record after its singer has left.
  EXPECT_NE(events[0].find(R"("pitch_hz":100.0)"), std::string::npos) << events[0];
}

// A frame that changes nothing is not published: the other clients would learn nothing, and a
// client sending many must not push their events off the bus. Client 1 holds the microphone
// and control, at pitch 100, with "Song" playing and score 5.
TEST(Jukebox, FramesThatChangeNothingPublishNothing) {
  struct Case {
    ClientId sender;
    std::string frame;
    bool published;
  };
  const std::vector<Case> cases = {
      {1, R"({"type":"jukebox.claim_mic"})", false},
      {2, R"({"type":"jukebox.release_mic"})", false},
      {2, R"({"type":"jukebox.pitch","hz":300})", false},
      {1, R"({"type":"jukebox.pitch","hz":100})", false},
      {1, R"({"type":"jukebox.pitch","hz":100,"rms":0.5})", true},
      {2, R"({"type":"jukebox.set","current_song":"Other"})", false},
      {1, R"({"type":"jukebox.set","current_song":"Song","paused":false})", false},
      {1, R"({"type":"jukebox.set","current_song":"Song","paused":true})", true},
      {2, R"({"type":"jukebox.set","force":true})", true},
      {1, R"({"type":"jukebox.score","delta":0})", false},
      {1, R"({"type":"jukebox.score","delta":1})", true},
  };
  for (const Case& c : cases) {
    // A new harness for each row, so that a row that changes the record cannot affect the next.
    Harness h;
    h.send(1, R"({"type":"jukebox.claim_mic"})");
    h.send(1, R"({"type":"jukebox.pitch","hz":100})");
    h.send(1, R"({"type":"jukebox.set","current_song":"Song","score":5})");
    // Taken after the setup frames, so the comparison below sees only what the row's frame did.
    // For example, client 2's forced empty patch changes just the controller, from 1 to 2, and
    // that is enough to publish.
    const JukeboxState before = h.jukebox.snapshot();
    const std::vector<std::string> events = h.send(c.sender, c.frame);
    EXPECT_EQ(events.size(), c.published ? 1u : 0u) << c.frame;
    EXPECT_EQ(h.jukebox.snapshot() != before, c.published) << c.frame;
  }
}

// However many frames come, from one client or from many, the jukebox publishes at once what
// the first changed, then nothing until the interval has passed, then the newest record once.
TEST(Jukebox, AFloodOfFramesPublishesOnceAnInterval) {
  struct Case {
    std::string name;
    // Frames sent 1,000 times over, in turn, all within one interval; the sender of each is its
    // own, or a new client each round (many clients, 2 to 1001) when 0.
    std::vector<std::pair<ClientId, std::string>> frames;
    std::vector<std::string> first;    // published at once, by the first frame
    std::vector<std::string> flushed;  // published once the interval has passed
  };
  const std::string deny = R"({"type":"jukebox.deny","payload":{"reason":"mic-owned"}})";
  // Expected values follow from the setup's score of 5 and 1,000 rounds. With delta 1 the first
  // frame gives 6 and the last 5 + 1000 = 1005; with delta 2 they are 7 and 5 + 2000 = 2005.
  // Sender 0 becomes client 2 in the first round and 1001 in the last, hence those two
  // controllers. Refused claims are limited in the same way: one denial at once and one at the
  // flush.
  const std::vector<Case> cases = {
      {"score",
       {{3, R"({"type":"jukebox.score","delta":1})"}},
       {R"("score":6)"},
       {R"("score":1005)"}},
      {"score from many clients",
       {{0, R"({"type":"jukebox.score","delta":2})"}},
       {R"("score":7)"},
       {R"("score":2005)"}},
      {"pitch of the holder",
       {{1, R"({"type":"jukebox.pitch","hz":300})"}, {1, R"({"type":"jukebox.pitch","hz":310})"}},
       {R"("pitch_hz":300.0)"},
       {R"("pitch_hz":310.0)"}},
      {"patches of the controller",
       {{1, R"({"type":"jukebox.set","paused":true})"},
        {1, R"({"type":"jukebox.set","paused":false,"position_ms":9})"}},
       {R"("paused":true)"},
       {R"("paused":false,"pitch_hz":100.0,"position_ms":9)"}},
      {"control taken by force",
       {{0, R"({"type":"jukebox.set","force":true})"}},
       {R"("controller":2,)"},
       {R"("controller":1001,)"}},
      {"claims refused", {{2, R"({"type":"jukebox.claim_mic"})"}}, {deny}, {deny}},
      {"the microphone released and claimed",
       {{1, R"({"type":"jukebox.release_mic"})"}, {1, R"({"type":"jukebox.claim_mic"})"}},
       {R"("mic_owner":null)"},
       {R"("mic_owner":1)"}},
      // The record at the end is the one published first: nothing new to tell.
      {"a change undone",
       {{1, R"({"type":"jukebox.set","paused":true})"},
        {1, R"({"type":"jukebox.set","paused":false})"},
        {1, R"({"type":"jukebox.set","paused":true})"}},
       {R"("paused":true)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.send(1, R"({"type":"jukebox.claim_mic"})");
    h.send(1, R"({"type":"jukebox.pitch","hz":100})");
    h.send(1, R"({"type":"jukebox.set","current_song":"Song","score":5})");
    // Puts a whole interval between the last setup event and the flood, then stops the clock. The
    // first flood frame is therefore published at once, and all later ones fall in the same
    // instant.
    h.now += Jukebox::kPublishInterval;
    h.clock_runs = false;
    std::vector<std::string> published;
    std::optional<Jukebox::Clock::time_point> due;
    for (ClientId round = 1; round <= 1000; ++round) {
      for (const auto& [sender, frame] : c.frames) {
        for (std::string& e : h.send(sender == 0 ? round + 1 : sender, frame))
          published.push_back(e);
        // Keeps the last time reported, as a frame that holds nothing back may return none.
        if (h.held_until) due = h.held_until;
      }
      // Checked after one whole round, so where a round has several frames this also shows that
      // the second was already held.
      if (round == 1) {
        ASSERT_EQ(published.size(), c.first.size());
        for (std::size_t i = 0; i < published.size(); ++i) {
          EXPECT_NE(published[i].find(c.first[i]), std::string::npos) << published[i];
        }
      }
    }
    // The count is the same as after round 1: the other 999 rounds published nothing.
    EXPECT_EQ(published.size(), c.first.size());
    // The interval runs from the first published frame. Held frames do not push the time back, so
    // a steady flood cannot postpone the flush for ever.
    ASSERT_EQ(due, h.now + Jukebox::kPublishInterval);
    // Not yet: nothing, and the same time again.
    h.now += Jukebox::kPublishInterval / 2;
    // Asking early publishes nothing and keeps the hold, so a caller may ask again at the returned
    // time.
    EXPECT_EQ(h.jukebox.flush_held(), due);
    EXPECT_TRUE(h.drain().empty());
    // Exactly the due time, not later: the interval counts as over at its very end.
    h.now = *due;
    EXPECT_EQ(h.jukebox.flush_held(), std::nullopt);
    const std::vector<std::string> flushed = h.drain();
    // Empty for the undone change: an event was held, but by the flush the record equals the one
    // last published.
    ASSERT_EQ(flushed.size(), c.flushed.size());
    for (std::size_t i = 0; i < flushed.size(); ++i) {
      EXPECT_NE(flushed[i].find(c.flushed[i]), std::string::npos) << flushed[i];
    }
    EXPECT_EQ(h.jukebox.flush_held(), std::nullopt);  // published once
    EXPECT_TRUE(h.drain().empty());
  }
}

// A session's end is held back like a frame; the record published then is the newest.
TEST(Jukebox, AReleaseWithinTheIntervalIsPublishedWhenItEnds) {
  Harness h;
  h.send(1, R"({"type":"jukebox.claim_mic"})");
  // The claim was published at the current time and the clock has not moved since, so the release
  // falls inside that interval. It returns the due time just as `apply` does.
  const auto due = h.jukebox.release_client(1);
  ASSERT_EQ(due, h.now + Jukebox::kPublishInterval);
  EXPECT_TRUE(h.drain().empty());
  h.now = *due;
  EXPECT_EQ(h.jukebox.flush_held(), std::nullopt);
  const std::vector<std::string> events = h.drain();
  // One event, and it shows both holdings cleared: the session's end is published even though its
  // client sends no more frames.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("controller":null,"current_song":null,"mic_owner":null)"),
            std::string::npos)
      << events[0];
}

}  // namespace
}  // namespace quill::server
