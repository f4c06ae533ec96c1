#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_analyzer.hpp"
#include "support/test_server.hpp"

namespace quill::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kAuth = {{"x-quillborant-token", kToken}};

std::uint64_t mic_owner_of(const std::string& frame) {
  std::smatch m;
  if (!std::regex_search(frame, m, std::regex(R"re("mic_owner":(\d+))re"))) return 0;
  return std::stoull(m[1]);
}

// Reads frames until one of the given type arrives (or nothing more comes).
std::string read_type(WsClient& c, const std::string& type) {
  while (true) {
    std::string frame = c.read();
    if (frame.empty() || frame.starts_with(R"({"type":")" + type + "\"")) return frame;
  }
}

TEST(WsSession, SnapshotFirstThenBusEventsInOrder) {
  TestServer server;
  WsClient client(server.port(), kAuth);
  EXPECT_EQ(client.read(),
            R"({"type":"jukebox","payload":{"controller":null,"current_song":null,)"
            R"("mic_owner":null,"paused":false,"pitch_hz":null,"position_ms":0,"rms":null,)"
            R"("score":0,"theme":null}})");
  for (int i = 0; i < 50; ++i) server.state().bus.emit("playback-progress-changed", i);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(client.read(),
              R"({"type":"playback-progress-changed","payload":)" + std::to_string(i) + "}");
  }
}

// A phone that has its upgrade answered hears everything published from then on, also what is
// published before the server has gone on from the handshake.
TEST(WsSession, EventsRightAfterTheUpgradeReachTheClient) {
  TestServer server;
  for (int i = 0; i < 200; ++i) {
    WsClient client(server.port(), kAuth);
    server.state().bus.emit("playback-progress-changed", i);
    // The snapshot comes first.
    ASSERT_TRUE(client.read().starts_with(R"({"type":"jukebox")"));
    ASSERT_EQ(read_type(client, "playback-progress-changed"),
              R"({"type":"playback-progress-changed","payload":)" + std::to_string(i) + "}")
        << "connection " << i;
  }
}

TEST(WsSession, MicrophoneClaimDenyAndReleaseOnClose) {
  TestServer server;
  auto a = std::make_unique<WsClient>(server.port(), kAuth);
  a->read();
  WsClient b(server.port(), {{"Cookie", "quillborant_remote=" + kToken}});
  b.read();

  a->send(R"({"type":"jukebox.claim_mic"})");
  const std::string claimed = read_type(b, "jukebox");
  const std::uint64_t a_id = mic_owner_of(claimed);
  ASSERT_NE(a_id, 0u) << claimed;
  EXPECT_EQ(mic_owner_of(read_type(*a, "jukebox")), a_id);  // the sender sees it too

  // Frames that do not decode, and binary frames, change nothing and end nothing.
  b.send("not json");
  b.send("{}");
  b.send(R"({"type":"jukebox.dance"})");
  b.send_binary("\x01\x02");
  b.send(R"({"type":"jukebox.claim_mic"})");
  EXPECT_EQ(read_type(b, "jukebox.deny"),
            R"({"type":"jukebox.deny","payload":{"reason":"mic-owned"}})");
  EXPECT_EQ(read_type(*a, "jukebox.deny"),
            R"({"type":"jukebox.deny","payload":{"reason":"mic-owned"}})");

  a->close();
  a.reset();
  const std::string released = read_type(b, "jukebox");
  EXPECT_NE(released.find(R"("controller":null)"), std::string::npos) << released;
  EXPECT_NE(released.find(R"("mic_owner":null)"), std::string::npos) << released;

  WsClient c(server.port(), kAuth);  // a new connection gets a new id
  c.read();
  c.send(R"({"type":"jukebox.claim_mic"})");
  EXPECT_GT(mic_owner_of(read_type(c, "jukebox")), a_id);
}

TEST(WsSession, UpgradesNeedTheTokenAndTheOwnOrigin) {
  TestServer server;
  const Headers upgrade = {{"Connection", "Upgrade"},
                           {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Version", "13"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(http_request(server.port(), "GET", "/ws", upgrade).status, 401u);
  const HttpAnswer paired = http_request(server.port(), "GET", "/ws?t=" + kToken, upgrade);
  EXPECT_EQ(paired.status, 101u);
  EXPECT_EQ(paired.header("set-cookie"),
            "quillborant_remote=" + kToken + "; Path=/; HttpOnly; SameSite=Lax");
  Headers evil = upgrade;
  evil.emplace_back("x-quillborant-token", kToken);
  evil.emplace_back("Origin", "http://evil.example");
  EXPECT_EQ(http_request(server.port(), "GET", "/ws", evil).status, 403u);
  Headers doubled = upgrade;
  doubled.emplace_back("x-quillborant-token", kToken);
  doubled.emplace_back("Origin", "http://" + server.host());
  doubled.emplace_back("Origin", "http://evil.example");
  EXPECT_EQ(http_request(server.port(), "GET", "/ws", doubled).status, 403u);
  EXPECT_THROW(WsClient(server.port(), {}), std::exception);
  WsClient own(server.port(),
               {{"x-quillborant-token", kToken}, {"Origin", "http://" + server.host()}});
  EXPECT_TRUE(own.read().starts_with(R"({"type":"jukebox")"));
}

// Sessions that come and go, and those that the per-address bound ends, publish nothing while
// they hold nothing: a phone that reads promptly keeps its socket through a burst of them and
// hears the next status.
TEST(WsSession, ABurstOfSessionsLeavesAPromptPhoneConnected) {
  CapturedLog log;
  TestServer server;
  WsClient phone(server.port(), kAuth);
  ASSERT_TRUE(phone.read().starts_with(R"({"type":"jukebox")"));

  // The phone always has a read waiting, until the status comes or its socket ends.
  std::string status;
  std::thread reader([&] {
    for (std::string frame = phone.read(std::chrono::seconds(20)); !frame.empty();
         frame = phone.read(std::chrono::seconds(20))) {
      if (frame.starts_with(R"({"type":"playback-status-changed")")) {
        status = frame;
        return;
      }
    }
  });

  // Ten addresses of 60 upgrades each, beyond the bound of 8 sessions an address holds: each
  // newcomer ends an older session of its address, and the client lets go of what it holds
  // past 12.
  std::vector<std::thread> addresses;
  std::atomic<int> upgraded = 0;
  for (int a = 0; a < 10; ++a) {
    addresses.emplace_back([&, from = "127.0.0." + std::to_string(a + 2)] {
      std::deque<std::unique_ptr<WsClient>> held;
      try {
        for (int i = 0; i < 60; ++i) {
          held.push_back(std::make_unique<WsClient>(server.port(), kAuth, from));
          ++upgraded;
          if (held.size() > 12) held.pop_front();
        }
      } catch (const std::exception&) {
        // a refused upgrade shows in the count
      }
    });
  }
  for (std::thread& t : addresses) t.join();
  EXPECT_EQ(upgraded, 600);
  server.state().bus.emit("playback-status-changed", "after the burst");
  reader.join();

  EXPECT_EQ(status, R"({"type":"playback-status-changed","payload":"after the burst"})");
  EXPECT_FALSE(log.contains("ws lagged behind broadcast"));
}

// Two phones read nothing while another source floods the bus: 8,000 score frames of a third
// phone, sent as fast as it can, or 8,000 of the desktop's events. Neither ends them: those that
// fall behind the bus lose the oldest events with a warning, and both then get the event
// published after the flood. The phone's frames reach the bus no more often than the jukebox's
// interval allows, its last score included.
TEST(WsSession, AFloodEndsNoOtherPhone) {
  using Clock = std::chrono::steady_clock;
  for (const bool from_a_phone : {true, false}) {
    SCOPED_TRACE(from_a_phone ? "a phone's frames" : "the desktop's events");
    CapturedLog log;
    TestServer server;
    std::vector<std::unique_ptr<WsClient>> readers;
    for (const std::string from : {"127.0.0.3", "127.0.0.4"}) {
      readers.push_back(std::make_unique<WsClient>(server.port(), kAuth, from));
      ASSERT_TRUE(readers.back()->read().starts_with(R"({"type":"jukebox")"));
    }
    WsClient flooder(server.port(), kAuth, "127.0.0.2");
    ASSERT_TRUE(flooder.read().starts_with(R"({"type":"jukebox")"));
    server::BusReceiver bus = server.state().bus.subscribe();

    const std::string last_score = R"("score":8000,)";
    const Clock::time_point start = Clock::now();
    if (from_a_phone) {
      for (int i = 0; i < 8000; ++i) flooder.send(R"({"type":"jukebox.score","delta":1})");
      // Every "jukebox" event on the bus, up to the one with the last score.
      std::uint64_t published = 0;
      bool last_published = false;
      EXPECT_TRUE(eventually(
          [&] {
            for (server::BusReceive got = bus.try_receive(); !last_published;
                 got = bus.try_receive()) {
              if (const auto* lag = std::get_if<server::BusLagged>(&got)) {
                published += lag->skipped;
              } else if (const auto* e =
                             std::get_if<std::shared_ptr<const server::BusEvent>>(&got)) {
                std::string text;
                server::write_bus_event(text, **e);
                ++published;
                last_published = text.find(last_score) != std::string::npos;
              } else {
                break;
              }
            }
            return last_published;
          },
          std::chrono::seconds(20)))
          << "the last score was never published";
      const auto interval = server::Jukebox::kPublishInterval;
      EXPECT_LE(published, 1 + (Clock::now() - start + interval - Clock::duration(1)) / interval);
    } else {
      const std::string progress(4096, 'x');
      for (int i = 0; i < 8000; ++i) server.state().bus.emit("playback-progress-changed", progress);
    }
    server.state().bus.emit("playback-status-changed", "after the flood");

    for (const auto& reader : readers) {
      bool score = false;
      for (std::string frame;
           frame != R"({"type":"playback-status-changed","payload":"after the flood"})";) {
        frame = reader->read(std::chrono::seconds(20));
        ASSERT_FALSE(frame.empty()) << "the socket ended or nothing came";
        score = score || (frame.starts_with(R"({"type":"jukebox")") &&
                          frame.find(last_score) != std::string::npos);
      }
      // The last score was on the bus before the status.
      EXPECT_EQ(score, from_a_phone);
    }
    EXPECT_FALSE(log.contains("ws disconnected"));
    if (!from_a_phone) {
      EXPECT_TRUE(log.contains("ws lagged behind broadcast client_id="));
    }
  }
}

}  // namespace
}  // namespace quill::test
