/*
 * Drives the microphone service through scripted devices instead of real hardware. A test starts
 * captures, feeds interleaved frames into the fake input stream, and reads the blocks that reach
 * each recording sink or the samples that reach the fake output. Delivery, monitoring output and
 * clean-up after a lost page may lag behind the call that causes them, so those checks poll with a
 * time limit, while the results of starting and stopping are checked at once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "microphones/fake_audio_host.hpp"
#include "microphones/mic_service.hpp"
#include "microphones/mic_test_support.hpp"

namespace quill::mic {
namespace {

using test::error_of;
using test::eventually;
using test::RecordingSink;

constexpr StreamConfig kStereo{2, 48000, SampleFormat::F32};

// A service over one fake host. The card is the input used when no microphone is named, and the
// speakers receive the monitoring sound. Extra devices are listed after the card, and tests reach
// them by name.
struct Rig {
  std::shared_ptr<FakeDevice> card = fake_device({"Card", "wasapi:{card}", kStereo});
  // The text stands where the card has its input config and acts as the error for asking for one.
  // The config after it belongs to the output.
  std::shared_ptr<FakeDevice> speakers =
      fake_device({"Speakers", "wasapi:{spk}", std::string("no input"), kStereo});
  std::shared_ptr<FakeAudioHost> host;
  std::unique_ptr<MicService> service;

  explicit Rig(std::vector<std::shared_ptr<FakeDevice>> extra = {}) {
    std::vector<std::shared_ptr<FakeDevice>> devices{card};
    devices.insert(devices.end(), extra.begin(), extra.end());
    host = std::make_shared<FakeAudioHost>(std::vector<FakeHostScript>{
        {{"WASAPI", "wasapi"}, std::nullopt, std::nullopt, devices, card, speakers}});
    MicTimings timings;
    // This limit appears in the time-out message checked below, and has to stay well under the
    // 1500 ms build delay of the slow device.
    timings.startup_timeout = std::chrono::milliseconds(400);
    timings.output_build_timeout = std::chrono::milliseconds(400);
    service = std::make_unique<MicService>(host, timings);
  }
};

// Interleaved stereo frames: left = l, right = r.
std::vector<float> stereo(std::size_t frames, float l, float r) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    out.push_back(l);
    out.push_back(r);
  }
  return out;
}

// Joins the samples of the sink's messages in order, so a test can look at positions without
// caring where one block ends and the next begins.
std::vector<float> all_samples(const RecordingSink& sink) {
  std::vector<float> out;
  for (const std::string& m : sink.messages()) {
    const auto block = test::parse_block(m);
    out.insert(out.end(), block.samples.begin(), block.samples.end());
  }
  return out;
}

TEST(Capture, SendsBlocksOf512OfTheChosenChannel) {
  Rig rig;
  auto left = std::make_shared<RecordingSink>();
  auto right = std::make_shared<RecordingSink>();
  // Channels are counted from 1 in the suffix, so 1 is the left sample of each frame and 2 the
  // right.
  EXPECT_EQ(rig.service->start_capture("player-1", "WASAPI:wasapi:{card}#channel=1", {}, left),
            "Card");
  EXPECT_EQ(rig.service->start_capture("player-2", "WASAPI:wasapi:{card}#channel=2", {}, right),
            "Card");
  // The open device is listed without the channel suffix, since both captures share it.
  EXPECT_EQ(rig.service->open_devices(), std::vector<std::string>{"WASAPI:wasapi:{card}"});
  ASSERT_EQ(rig.card->inputs().size(), 1u) << "one stream for both captures";

  // 1000 frames: one block each now, 488 samples kept for later.
  ASSERT_TRUE(rig.card->open_input()->feed(stereo(1000, 0.25f, -0.5f)));
  ASSERT_TRUE(
      eventually([&] { return left->messages().size() == 1 && right->messages().size() == 1; }));
  const auto block = test::parse_block(left->messages()[0]);
  EXPECT_EQ(block.sample_rate, 48000u);
  EXPECT_EQ(block.samples, std::vector<float>(512, 0.25f));
  EXPECT_EQ(test::parse_block(right->messages()[0]).samples, std::vector<float>(512, -0.5f));
  // The 488 samples kept from before and these 24 make exactly 512, which completes the second
  // block.
  ASSERT_TRUE(rig.card->open_input()->feed(stereo(24, 0.25f, -0.5f)));
  ASSERT_TRUE(eventually([&] { return left->messages().size() == 2; }));

  // The device belongs to both captures, so it stays open until the last of them stops.
  rig.service->stop_capture("player-1");
  EXPECT_EQ(rig.service->open_devices().size(), 1u);
  rig.service->stop_capture("player-2");
  EXPECT_TRUE(rig.service->open_devices().empty());
  EXPECT_TRUE(rig.card->inputs()[0]->closed());
}

TEST(Capture, WithoutAChannelFollowsTheLoudestChannelBlockByBlock) {
  Rig rig;
  auto sink = std::make_shared<RecordingSink>();
  rig.service->start_capture("solo", std::nullopt, {}, sink);
  auto input = rig.card->open_input();
  // Loudness goes by magnitude and the sample keeps its sign: 0.9 beats 0.1 on the left, then -0.8
  // beats 0.1 on the right. The choice is made for each fed piece before the regrouping, so the
  // first message of 512 holds 256 samples from either side.
  input->feed(stereo(256, 0.9f, 0.1f));
  input->feed(stereo(256, 0.1f, -0.8f));
  input->feed(stereo(512, 0.3f, 0.3f));  // equal: the higher channel
  // The pieces add up to 256 + 256 + 512 = 1024 samples, which is two full messages with nothing
  // left waiting.
  ASSERT_TRUE(eventually([&] { return all_samples(*sink).size() == 1024; }));
  const auto samples = all_samples(*sink);
  EXPECT_EQ(samples[0], 0.9f);
  EXPECT_EQ(samples[256], -0.8f);
  EXPECT_EQ(samples[1023], 0.3f);
}

TEST(Capture, StartingAnIdAgainReplacesItsCapture) {
  Rig rig;
  auto first = std::make_shared<RecordingSink>();
  auto second = std::make_shared<RecordingSink>();
  EXPECT_EQ(rig.service->start_capture("solo", "Card", {}, first), "Card");
  EXPECT_EQ(rig.service->start_capture("solo", "Card", {}, second), "Card");
  ASSERT_EQ(rig.card->inputs().size(), 2u)
      << "the only capture closed the device, then reopened it";
  EXPECT_TRUE(rig.card->inputs()[0]->closed());
  rig.card->open_input()->feed(stereo(512, 0.5f, 0.0f));
  ASSERT_TRUE(eventually([&] { return second->messages().size() == 1; }));
  // The block fed after the swap goes to the new sink alone.
  EXPECT_TRUE(first->messages().empty());
}

TEST(Capture, StartFailuresLeaveNothingOpen) {
  // The scripts fail at different stages: an input format that is not accepted, a config that
  // cannot be read, a stream that cannot be built, and one that is built but does not start.
  auto u16 = fake_device({"Old", "wasapi:old", StreamConfig{1, 44100, SampleFormat::U16}});
  auto bad_config = fake_device({"Busy", "wasapi:busy", std::string("device in use")});
  FakeDeviceScript no_build{"Flaky", "wasapi:flaky", kStereo};
  no_build.build_error = "exclusive mode";
  FakeDeviceScript no_play{"Mute", "wasapi:mute", kStereo};
  no_play.play_error = "cannot start";
  Rig rig({u16, bad_config, fake_device(no_build), fake_device(no_play)});
  test::CapturedLog log;
  // Returns the error text of a start that is expected to fail, with a fresh sink for each try.
  const auto start = [&](const std::string& id, std::optional<std::string> preferred) {
    return error_of([&] {
      rig.service->start_capture(id, std::move(preferred), {}, std::make_shared<RecordingSink>());
    });
  };
  EXPECT_EQ(start("", "Card"), "capture ID cannot be empty");
  EXPECT_EQ(start("solo", "Nobody"), "Microphone 'Nobody' not found");
  // The card has two channels, so 3 is the first number out of range.
  EXPECT_EQ(start("solo", "WASAPI:wasapi:{card}#channel=3"),
            "requested input channel is unavailable for 'Card'");
  // A config error carries the device's own text to the caller. The later stages give one general
  // message, and their cause is found only in the log, as checked below.
  EXPECT_EQ(start("solo", "Busy"), "'Busy' config error: device in use");
  EXPECT_EQ(start("solo", "Old"), "failed to open microphone 'Old'");
  EXPECT_EQ(start("solo", "Flaky"), "failed to open microphone 'Flaky'");
  EXPECT_EQ(start("solo", "Mute"), "failed to open microphone 'Mute'");
  // This includes the device whose stream had already been built when playing failed.
  EXPECT_TRUE(rig.service->open_devices().empty());
  EXPECT_EQ(log.count_containing("[mic] opening 'Old': 44100 Hz, 1ch, U16"), 1);
  EXPECT_EQ(log.count_containing("[mic] build stream failed: exclusive mode"), 1);
  EXPECT_EQ(log.count_containing("[mic] play failed: cannot start"), 1);

  // A failed start still ended the capture it replaced.
  rig.service->start_capture("solo", "Card", {}, std::make_shared<RecordingSink>());
  EXPECT_EQ(start("solo", "Old"), "failed to open microphone 'Old'");
  EXPECT_TRUE(rig.service->open_devices().empty());
}

TEST(Capture, StartGivesUpOnAWorkerThatNeverReports) {
  FakeDeviceScript slow{"Slow", "wasapi:slow", kStereo};
  // The build takes far longer than the 400 ms limit, so the start has to return while the worker
  // is still busy.
  slow.build_delay = std::chrono::milliseconds(1500);
  auto slow_device = fake_device(slow);
  Rig rig({slow_device});
  const auto began = std::chrono::steady_clock::now();
  const std::string error = error_of(
      [&] { rig.service->start_capture("solo", "Slow", {}, std::make_shared<RecordingSink>()); });
  EXPECT_EQ(error, "microphone worker failed during startup: no answer from 'Slow' within 400 ms");
  // The bound lies below the 1500 ms build, so a start that waited for the worker to finish would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1400));
  EXPECT_TRUE(rig.service->open_devices().empty());
  // The commands go on meanwhile, and the late stream is closed once it arrives.
  auto sink = std::make_shared<RecordingSink>();
  EXPECT_EQ(rig.service->start_capture("solo", "Card", {}, sink), "Card");
  // The stream has to appear first and then be closed, so an empty list does not count as success.
  ASSERT_TRUE(eventually([&] {
    const auto built = slow_device->inputs();
    return built.size() == 1 && built[0]->closed();
  }));
}

TEST(Capture, APageThatIsGoneStopsItsCapture) {
  Rig rig;
  test::CapturedLog log;
  auto gone = std::make_shared<RecordingSink>();
  auto staying = std::make_shared<RecordingSink>();
  rig.service->start_capture("player-1", "Card", {}, gone);
  gone->go_away();
  for (int i = 0; i < 5; ++i) rig.card->open_input()->feed(stereo(512, 0.1f, 0.1f));
  // Nobody calls stop here; the failed send alone has to end the capture and release the device.
  ASSERT_TRUE(eventually([&] { return rig.service->open_devices().empty(); }));
  EXPECT_TRUE(rig.card->inputs()[0]->closed()) << "no microphone stays open for nobody";
  // Each feed of 512 frames would make one message, yet only the first is tried: after one failed
  // send the sink is not offered another.
  EXPECT_EQ(gone->attempts(), 1);
  EXPECT_EQ(log.count_containing("[mic] channel send failed: the page is gone"), 1);

  // The id can be started again; stopping it afterwards works as ever.
  EXPECT_EQ(rig.service->start_capture("player-1", "Card", {}, staying), "Card");
  rig.card->open_input()->feed(stereo(512, 0.1f, 0.1f));
  ASSERT_TRUE(eventually([&] { return staying->messages().size() == 1; }));
  rig.service->stop_capture("player-1");
  EXPECT_TRUE(rig.service->open_devices().empty());
}

TEST(Capture, UnknownIdsChangeNothing) {
  Rig rig;
  rig.service->start_capture("solo", "Card", {}, std::make_shared<RecordingSink>());
  // Only solo is running, so neither call for another id may close its device or switch on its
  // monitoring.
  rig.service->stop_capture("player-3");
  rig.service->set_monitoring("player-3", true);
  EXPECT_EQ(rig.service->open_devices().size(), 1u);
  EXPECT_EQ(rig.service->device_monitoring("WASAPI:wasapi:{card}"), false);
}

TEST(Capture, MonitoringFollowsTheCapturesAndReachesTheOutput) {
  Rig rig;
  // The gain is set before any capture exists and has to hold for the output opened later.
  rig.service->set_monitor_gain(2.0f);
  auto monitored = std::make_shared<RecordingSink>();
  auto other = std::make_shared<RecordingSink>();
  rig.service->start_capture("player-1", "WASAPI:wasapi:{card}#channel=1", {}, monitored);
  rig.service->start_capture("player-2", "WASAPI:wasapi:{card}#channel=2", {}, other);
  rig.service->set_monitoring("player-1", true);
  EXPECT_EQ(rig.service->device_monitoring("WASAPI:wasapi:{card}"), true);
  // The output may open some time after monitoring is switched on, so the test waits for it before
  // feeding.
  ASSERT_TRUE(eventually([&] { return rig.speakers->open_output() != nullptr; }));
  auto output = rig.speakers->open_output();
  EXPECT_EQ(output->config().channels, 2);

  rig.card->open_input()->feed(stereo(1024, 0.25f, 0.9f));
  ASSERT_TRUE(eventually([&] { return monitored->messages().size() == 2; }));
  // Eight stereo frames are 16 samples. The mono channel goes to both sides at 0.25 * 2 = 0.5, and
  // any share of the right channel's 0.9 would change that value.
  const auto played = output->pull_f32(8);
  ASSERT_EQ(played.size(), 16u);
  EXPECT_FLOAT_EQ(played[0], 0.5f) << "the monitored channel at twice its level";
  EXPECT_FLOAT_EQ(played[15], 0.5f);

  rig.service->stop_capture("player-1");
  EXPECT_EQ(rig.service->device_monitoring("WASAPI:wasapi:{card}"), false);
  // The last monitored capture is gone, so the output closes, while the input stays open for
  // player-2.
  ASSERT_TRUE(eventually([&] { return output->closed(); }));
  rig.card->open_input()->feed(stereo(512, 0.25f, 0.9f));
  // The 1024 frames fed earlier gave this sink two blocks, and these 512 give the third.
  ASSERT_TRUE(eventually([&] { return other->messages().size() == 3; }));
}

TEST(Capture, EmitAudioStartsMonitoringAndAFailedOutputKeepsTheCapture) {
  Rig rig;
  // The script is replaced before the capture starts, so monitoring finds an output whose sample
  // format it does not support.
  rig.speakers->set_script({"Speakers", "wasapi:{spk}", std::string("no input"),
                            StreamConfig{2, 48000, SampleFormat::F64}});
  test::CapturedLog log;
  auto sink = std::make_shared<RecordingSink>();
  // The option switches monitoring on from the start, with no separate call to set_monitoring.
  rig.service->start_capture("solo", "Card", MicCaptureOptions{true}, sink);
  // The flag is true although no output can open with this script, so it tells what was asked for
  // and not whether sound is playing.
  EXPECT_EQ(rig.service->device_monitoring("WASAPI:wasapi:{card}"), true);
  ASSERT_TRUE(eventually(
      [&] { return log.count_containing("[mic] no output monitoring stream available") == 1; }));
  EXPECT_EQ(log.count_containing("[mic] unsupported output sample format: F64"), 1);
  // The input does not depend on the output, so a full block still arrives after monitoring has
  // failed.
  rig.card->open_input()->feed(stereo(512, 0.5f, 0.0f));
  ASSERT_TRUE(eventually([&] { return sink->messages().size() == 1; }));
}

TEST(Capture, MonitorGainIsClamped) {
  Rig rig;
  // The gain before anyone sets it. Values outside 0 to 2 are then moved to the nearer end instead
  // of being refused.
  EXPECT_FLOAT_EQ(rig.service->monitor_gain(), 0.65f);
  rig.service->set_monitor_gain(2.5f);
  EXPECT_FLOAT_EQ(rig.service->monitor_gain(), 2.0f);
  rig.service->set_monitor_gain(-1.0f);
  EXPECT_FLOAT_EQ(rig.service->monitor_gain(), 0.0f);
}

TEST(Capture, StreamErrorsAreLoggedAndTheCaptureGoesOn) {
  Rig rig;
  test::CapturedLog log;
  auto sink = std::make_shared<RecordingSink>();
  rig.service->start_capture("solo", "Card", {}, sink);
  // A reported error is only logged. The stream stays open, so the feed below goes through the
  // same device without a new start.
  rig.card->open_input()->report_error("device unplugged");
  ASSERT_TRUE(eventually(
      [&] { return log.count_containing("[mic] stream error: device unplugged") == 1; }));
  rig.card->open_input()->feed(stereo(512, 0.5f, 0.0f));
  ASSERT_TRUE(eventually([&] { return sink->messages().size() == 1; }));
}

}  // namespace
}  // namespace quill::mic
