/*
 * Drives the JSON command functions against a MicService on one scripted stereo microphone,
 * walking a capture through listing, start, monitoring off and stop. The steps depend on one
 * another: each expectation reads the state the previous command left in the service. The error
 * tables then check what malformed arguments are answered with, after the capture has already been
 * stopped.
 */
#include <gtest/gtest.h>

#include "json/text_decoder.hpp"
#include "microphones/fake_audio_host.hpp"
#include "microphones/mic_commands.hpp"
#include "microphones/mic_test_support.hpp"

namespace quill::mic {
namespace {

using test::error_of;

TEST(Commands, DecodeTheirArgumentsAndAnswerJson) {
  auto card = fake_device({"Desk \"Mic\"", "wasapi:d", StreamConfig{2, 48000, SampleFormat::F32}});
  auto host = std::make_shared<FakeAudioHost>(std::vector<FakeHostScript>{
      {{"WASAPI", "wasapi"}, std::nullopt, std::nullopt, {card}, card, nullptr}});
  MicService service(host);
  const auto args = [](const char* text) { return json::parse(text); };

  // A null combineChannels counts as absent, so the two channels stay one entry; false splits
  // them, which is why the next listing contains "#channel=2".
  EXPECT_EQ(
      list_microphones_command(service, args(R"({"combineChannels":null})")),
      R"([{"id":"WASAPI:wasapi:d","name":"Desk \"Mic\"","host":"WASAPI","channel_count":2}])");
  EXPECT_EQ(
      list_microphones_command(service, args(R"({"combineChannels":false})")).find("#channel=2") !=
          std::string::npos,
      true);
  // Monitoring is already on after the start, with no command asking for it, and the unknown
  // option "x" does not make the start fail.
  auto sink = std::make_shared<test::RecordingSink>();
  EXPECT_EQ(
      start_mic_capture_command(
          service,
          args(R"({"captureId":"solo","preferred":null,"options":{"emit_audio":true,"x":1}})"),
          sink),
      R"("Desk \"Mic\"")");
  EXPECT_EQ(service.device_monitoring("WASAPI:wasapi:d"), true);
  EXPECT_EQ(set_mic_monitoring_command(service, args(R"({"captureId":"solo","enabled":false})")),
            "null");
  EXPECT_EQ(service.device_monitoring("WASAPI:wasapi:d"), false);
  EXPECT_EQ(stop_mic_capture_command(service, args(R"({"captureId":"solo"})")), "null");
  EXPECT_TRUE(service.open_devices().empty());

  struct Case {
    const char* args;
    const char* error;
  };
  // The first four fail while the arguments are decoded and carry the "invalid args" prefix. The
  // last decodes well, null options included, and is refused for its empty ID, so its message has
  // no prefix.
  for (const Case& c : std::vector<Case>{
           {R"({})", "invalid args: missing field `captureId`"},
           {R"({"captureId":3})", "invalid args: `captureId` must be a string"},
           {R"({"captureId":"solo","preferred":7})", "invalid args: `preferred` must be a string"},
           {R"({"captureId":"solo","options":[]})", "invalid args: `options` must be an object"},
           {R"({"captureId":"","options":null})", "capture ID cannot be empty"},
       }) {
    EXPECT_EQ(error_of([&] { start_mic_capture_command(service, args(c.args), sink); }), c.error)
        << c.args;
  }
  EXPECT_EQ(error_of([&] { set_mic_monitoring_command(service, args(R"({"captureId":"solo"})")); }),
            "invalid args: missing field `enabled`");
  EXPECT_EQ(
      error_of([&] { list_microphones_command(service, args(R"({"combineChannels":"yes"})")); }),
      "invalid args: `combineChannels` must be a boolean");
}

}  // namespace
}  // namespace quill::mic
