/*
 * Checks how scripted hosts become the microphone list and how a stored choice finds its way back
 * to a device. The listing test fixes ids, display names and which failures are tolerated; the
 * suffix test fixes how "#channel=N" is split off an id; the resolving test feeds such ids, labels
 * and bare keys to resolve_device. The three belong together, since an id or a numbered name
 * produced by the listing has to be accepted again by the resolver.
 */
#include "microphones/enumeration.hpp"

#include <gtest/gtest.h>

#include "microphones/device_resolution.hpp"
#include "microphones/fake_audio_host.hpp"
#include "microphones/mic_test_support.hpp"

namespace quill::mic {
namespace {

using test::error_of;

std::shared_ptr<FakeDevice> mic(std::optional<std::string> label, std::optional<std::string> id,
                                std::uint16_t channels = 1) {
  return fake_device({label, id, StreamConfig{channels, 48000, SampleFormat::F32}});
}

// Leaves the default input null, so a default microphone in these tests can come only from the
// WASAPI host.
FakeHostScript asio(std::vector<std::shared_ptr<FakeDevice>> devices) {
  return {{"ASIO", "asio"}, std::nullopt, std::nullopt, std::move(devices), nullptr, nullptr};
}
FakeHostScript wasapi(std::vector<std::shared_ptr<FakeDevice>> devices) {
  // Taken before the vector is moved into the script below; afterwards devices could no longer be
  // relied on to hold it.
  auto first = devices.empty() ? nullptr : devices.front();
  return {{"WASAPI", "wasapi"}, std::nullopt, std::nullopt, std::move(devices), first, nullptr};
}

// Folds the result and the failure into one string, so that a table row can expect either a JSON
// list or an "error: " text.
std::string listing(AudioHost& host, std::optional<bool> combine) {
  try {
    return microphones_json(list_microphones(host, combine));
  } catch (const MicError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(Enumeration, ListsDevicesChannelsAndDuplicates) {
  struct Case {
    const char* name;
    std::vector<FakeHostScript> hosts;
    std::optional<bool> combine;
    std::string expected;
  };
  // The two errors strike at different steps: open_error makes opening the host throw, while
  // enumerate_error lets it open and throws when its input devices are requested.
  FakeHostScript asio_fails = asio({});
  asio_fails.enumerate_error = "driver crashed";
  FakeHostScript wasapi_fails = wasapi({});
  wasapi_fails.enumerate_error = "no COM";
  FakeHostScript asio_closed = asio({mic("X", "asio:x")});
  asio_closed.open_error = "not installed";
  // A string in place of the stream configuration makes the query for it throw "busy". Such a
  // device is left out of the list, and the devices after it still appear.
  auto no_config = fake_device({"Broken", "wasapi:b", std::string("busy")});
  // Ids decide what is a duplicate: a repeated id keeps its first entry, while a repeated label
  // with another id is listed with a number. Numbering is per host, so "Card" on ASIO and "Card"
  // on WASAPI both keep the plain name. A mono device gets no channel suffix even when splitting
  // is asked for. One failing host is passed over as long as another can be listed; when both fail
  // to enumerate, the error joins their messages in host order.
  const std::vector<Case> cases = {
      {"split stereo",
       {wasapi({mic("Mic", "wasapi:{1}", 2)})},
       false,
       R"js([{"id":"WASAPI:wasapi:{1}#channel=1","name":"Mic (Channel 1)","host":"WASAPI","channel_count":2},)js"
       R"js({"id":"WASAPI:wasapi:{1}#channel=2","name":"Mic (Channel 2)","host":"WASAPI","channel_count":2}])js"},
      {"split mono",
       {wasapi({mic("Mono", "wasapi:m")})},
       false,
       R"js([{"id":"WASAPI:wasapi:m","name":"Mono","host":"WASAPI","channel_count":1}])js"},
      {"combined eight",
       {wasapi({mic("Desk", "wasapi:d", 8)})},
       true,
       R"js([{"id":"WASAPI:wasapi:d","name":"Desk","host":"WASAPI","channel_count":8}])js"},
      {"absent combine",
       {wasapi({mic("Desk", "wasapi:d", 8)})},
       std::nullopt,
       R"js([{"id":"WASAPI:wasapi:d","name":"Desk","host":"WASAPI","channel_count":8}])js"},
      // Two identical microphones: both listed, told apart by a number.
      {"same label, two ids",
       {wasapi({mic("USB Mic", "wasapi:a"), mic("USB Mic", "wasapi:b")})},
       std::nullopt,
       R"js([{"id":"WASAPI:wasapi:a","name":"USB Mic","host":"WASAPI","channel_count":1},)js"
       R"js({"id":"WASAPI:wasapi:b","name":"USB Mic (2)","host":"WASAPI","channel_count":1}])js"},
      {"same id twice",
       {wasapi({mic("A", "wasapi:a"), mic("B", "wasapi:a")})},
       std::nullopt,
       R"js([{"id":"WASAPI:wasapi:a","name":"A","host":"WASAPI","channel_count":1}])js"},
      {"same label on two hosts",
       {asio({mic("Card", "asio:c")}), wasapi({mic("Card", "wasapi:c")})},
       std::nullopt,
       R"js([{"id":"ASIO:asio:c","name":"Card","host":"ASIO","channel_count":1},)js"
       R"js({"id":"WASAPI:wasapi:c","name":"Card","host":"WASAPI","channel_count":1}])js"},
      {"no description, no identifier",
       {wasapi({mic(std::nullopt, std::nullopt)})},
       std::nullopt,
       R"js([{"id":"WASAPI:(unknown)","name":"(unknown)","host":"WASAPI","channel_count":1}])js"},
      {"config fails",
       {wasapi({no_config, mic("Ok", "wasapi:o")})},
       std::nullopt,
       R"js([{"id":"WASAPI:wasapi:o","name":"Ok","host":"WASAPI","channel_count":1}])js"},
      {"one host fails",
       {asio_fails, wasapi({mic("Ok", "wasapi:o")})},
       std::nullopt,
       R"js([{"id":"WASAPI:wasapi:o","name":"Ok","host":"WASAPI","channel_count":1}])js"},
      {"host cannot open", {asio_closed, wasapi({})}, std::nullopt, "[]"},
      {"both fail",
       {asio_fails, wasapi_fails},
       std::nullopt,
       "error: input devices: ASIO: driver crashed; WASAPI: no COM"},
      {"nothing there", {asio({}), wasapi({})}, std::nullopt, "[]"},
  };
  for (const Case& c : cases) {
    FakeAudioHost host(c.hosts);
    EXPECT_EQ(listing(host, c.combine), c.expected) << c.name;
  }
}

TEST(Enumeration, ChannelSuffix) {
  struct Case {
    const char* text;
    const char* base;
    std::optional<std::size_t> channel;
  };
  // The text counts channels from 1 and the result from 0, so "#channel=+2" gives 1. Only the last
  // suffix is split off: "a#channel=1#channel=3" leaves "a#channel=1" and channel 2. When the
  // number is zero, negative, missing, followed by other characters or too large (twenty nines
  // exceed 64 bits), the whole text stays the base and no channel is set.
  const std::vector<Case> cases = {
      {"WASAPI:wasapi:x#channel=1", "WASAPI:wasapi:x", 0},
      {"WASAPI:wasapi:x#channel=+2", "WASAPI:wasapi:x", 1},
      {"a#channel=1#channel=3", "a#channel=1", 2},
      {"x#channel=0", "x#channel=0", std::nullopt},
      {"x#channel=-1", "x#channel=-1", std::nullopt},
      {"x#channel=", "x#channel=", std::nullopt},
      {"x#channel=2x", "x#channel=2x", std::nullopt},
      {"x#channel=+", "x#channel=+", std::nullopt},
      {"x#channel=99999999999999999999", "x#channel=99999999999999999999", std::nullopt},
      {"plain", "plain", std::nullopt},
  };
  for (const Case& c : cases) {
    const ChannelSuffix split = split_channel_suffix(c.text);
    EXPECT_EQ(split.base, c.base) << c.text;
    EXPECT_EQ(split.channel, c.channel) << c.text;
  }
}

TEST(Enumeration, ResolvesPreferredDevices) {
  auto asio_card = mic("Card", "asio:drv");
  auto wasapi_card = mic("Card", "wasapi:{c}");
  auto no_id = mic("Headset", std::nullopt);
  auto twin = mic("Card", "wasapi:{c2}");
  // The order matters: ASIO comes first and so wins a lookup by bare label, while WASAPI comes
  // last and is therefore the fake's default host, with wasapi_card as its default input.
  FakeAudioHost host({asio({asio_card}), wasapi({wasapi_card, no_id, twin})});
  struct Case {
    std::optional<std::string> preferred;
    std::string result;  // canonical id and channel, or the error
  };
  // Channel 2 of "WASAPI:wasapi:{c}" resolves to index 1 although that device is mono, so
  // resolving does not compare the channel with the device's count. "WASAPI:Card" is not found
  // because both devices of that label have identifiers. "Card#channel=0" has no valid suffix and
  // is looked up whole; "Gone#channel=1" has one, yet the error still quotes the full text.
  const std::vector<Case> cases = {
      {std::nullopt, "WASAPI:wasapi:{c} -"},
      {"WASAPI:wasapi:{c}", "WASAPI:wasapi:{c} -"},
      {"WASAPI:wasapi:{c}#channel=2", "WASAPI:wasapi:{c} 1"},
      {"ASIO:asio:drv", "ASIO:asio:drv -"},
      {"Card", "ASIO:asio:drv -"},             // by label, ASIO first
      {"wasapi:{c}", "WASAPI:wasapi:{c} -"},   // a bare key on any host
      {"Card (2)", "WASAPI:wasapi:{c2} -"},    // the second identical one by its listed name
      {"WASAPI:Headset", "WASAPI:Headset -"},  // a label after the host only without identifier
      {"WASAPI:Card", "Microphone 'WASAPI:Card' not found"},
      {"Card#channel=0", "Microphone 'Card#channel=0' not found"},
      {"Gone#channel=1", "Microphone 'Gone#channel=1' not found"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      const ResolvedDevice d = resolve_device(host, c.preferred);
      got = d.canonical_id + " " + (d.channel ? std::to_string(*d.channel) : "-");
    } catch (const MicError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.preferred.value_or("(none)");
  }
  // With no devices, the default host's default input is null, which has to surface as an error
  // and not as an empty result.
  FakeAudioHost empty({asio({}), wasapi({})});
  EXPECT_EQ(error_of([&] { resolve_device(empty, std::nullopt); }), "No default microphone found");
}

}  // namespace
}  // namespace quill::mic
