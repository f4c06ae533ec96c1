/*
 * Checks by direct calls, without an audio device, the stages a sample passes through.
 * InputCapture turns raw device data into float blocks and notes the loudest channel, route_block
 * spreads a block over the capture queues and the monitor mix, and sample_block_json writes
 * samples as text. MonitorSource plays a ring of samples back in the output's format. In the
 * monitor tests the order of calls matters: what was pushed before a next_sample call decides
 * whether it plays or stays silent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "microphones/capture_routing.hpp"
#include "microphones/input_capture.hpp"
#include "microphones/monitor_output.hpp"
#include "microphones/sample_block.hpp"

namespace quill::mic {
namespace {

// A channel of nullopt means that the capture follows the loudest channel of each block.
std::shared_ptr<Capture> capture(std::optional<std::size_t> channel, bool monitor = false) {
  auto c = std::make_shared<Capture>();
  c->channel = channel;
  c->monitor = monitor;
  return c;
}

std::vector<float> queued(const Capture& c) {
  return {c.queue.begin(), c.queue.end()};
}

TEST(Routing, EachCaptureTakesItsChannelOrTheLoudest) {
  // Two frames of three channels, then a last frame with only two.
  const std::vector<float> block = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  CaptureMap captures{{"first", capture(0)},
                      {"beyond", capture(5)},
                      {"loud", capture(std::nullopt)},
                      {"third", capture(2)}};
  std::vector<float> mix;
  // Frames start at indices 0, 3 and 6. The last one has no channel 2, so "third" ends in 0, and a
  // channel the device lacks gives 0 throughout. The loudest channel is passed in as 1, so "loud"
  // takes indices 1, 4 and 7.
  route_block(block, 3, 1, captures, true, mix);
  EXPECT_EQ(queued(*captures["first"]), (std::vector<float>{0.1f, 0.4f, 0.7f}));
  EXPECT_EQ(queued(*captures["beyond"]), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(queued(*captures["loud"]), (std::vector<float>{0.2f, 0.5f, 0.8f}));
  EXPECT_EQ(queued(*captures["third"]), (std::vector<float>{0.3f, 0.6f, 0.0f}));
  EXPECT_TRUE(mix.empty()) << "no capture monitors";
}

TEST(Routing, MonitorMixIsTheMeanOfDistinctMonitoredChannels) {
  const std::vector<float> block = {0.2f, 0.6f, 1.0f, 0.0f};
  CaptureMap both{{"a", capture(0, true)}, {"b", capture(1, true)}};
  std::vector<float> mix;
  // Both channels are monitored: (0.2 + 0.6) / 2 = 0.4 and (1.0 + 0.0) / 2 = 0.5.
  route_block(block, 2, 0, both, true, mix);
  EXPECT_EQ(mix, (std::vector<float>{0.4f, 0.5f}));

  CaptureMap same{{"a", capture(1, true)}, {"b", capture(1, true)}, {"c", capture(0)}};
  mix.clear();
  // "a" and "b" share channel 1 and "c" does not monitor, so the mix is channel 1 as it stands,
  // neither doubled nor blended with channel 0.
  route_block(block, 2, 0, same, true, mix);
  EXPECT_EQ(mix, (std::vector<float>{0.6f, 0.0f}));

  mix.clear();
  route_block(block, 2, 0, same, false, mix);
  EXPECT_TRUE(mix.empty()) << "the device does not monitor";
}

TEST(Routing, CaptureQueueKeepsTheNewestSamples) {
  CaptureMap captures{{"solo", capture(0)}};
  std::vector<float> block(kCaptureQueueLimit + 10);
  // Each sample holds its own index, so the front of the queue tells how many old samples were
  // dropped.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
  std::vector<float> mix;
  route_block(block, 1, 0, captures, false, mix);
  ASSERT_EQ(captures["solo"]->queue.size(), kCaptureQueueLimit);
  EXPECT_EQ(captures["solo"]->queue.front(), 10.0f);
}

TEST(Routing, LoudestChannelUsesTheTotalOrderAndTheHighestIndexOnTies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> energies;
    std::uint16_t loudest;
  };
  // In the total order a positive NaN lies above infinity, and -0.0 lies below 0.0. The two zeros
  // are therefore no tie, and index 0 wins; a plain comparison would call them equal and pick 1.
  for (const Case& c : std::vector<Case>{{{1.0f}, 0},
                                         {{2.0f, 2.0f}, 1},
                                         {{3.0f, 1.0f, 2.0f}, 0},
                                         {{inf, nan, 1.0f}, 1},
                                         {{0.0f, -0.0f}, 0}}) {
    EXPECT_EQ(loudest_channel(c.energies.data(), static_cast<std::uint16_t>(c.energies.size())),
              c.loudest);
  }
}

TEST(Routing, InputCaptureConvertsFormatsAndMeasuresChannels) {
  InputCapture input(2, 48000);
  // Channel 0 gets 32767 and 16384, channel 1 gets -32768 and 0. By its peak alone channel 1 would
  // win, so a loudest channel of 0 shows that the whole block counts.
  const std::vector<std::int16_t> i16 = {32767, -32768, 16384, 0};
  input.on_input({SampleFormat::I16, i16.data(), i16.size()});
  // 2^30 is half of the full scale 2^31, hence exactly 0.5 and -0.5, both on channel 1.
  const std::vector<std::int32_t> i32 = {0, 1 << 30, 0, -(1 << 30)};
  input.on_input({SampleFormat::I32, i32.data(), i32.size()});
  const std::vector<std::uint16_t> u16 = {1, 2};
  input.on_input({SampleFormat::U16, u16.data(), u16.size()});

  BlockInfo info;
  std::vector<float> samples;
  ASSERT_TRUE(input.pop_block(info, samples));
  EXPECT_EQ(info.loudest, 0);
  EXPECT_FLOAT_EQ(samples[0], 1.0f);
  EXPECT_LT(samples[1], -1.0f) << "-32768 / 32767 lies a little below -1";
  ASSERT_TRUE(input.pop_block(info, samples));
  EXPECT_EQ(info.loudest, 1);
  EXPECT_EQ(samples, (std::vector<float>{0.0f, 0.5f, 0.0f, -0.5f}));
  EXPECT_FALSE(input.pop_block(info, samples)) << "an unknown format is dropped";
}

TEST(Routing, InputCaptureDropsWhatDoesNotFitWhole) {
  InputCapture input(1, 8000);  // room for 16384 samples
  const std::vector<float> big(10000, 0.5f);
  input.on_input({SampleFormat::F32, big.data(), big.size()});
  // The first block leaves room for 6384 samples, so the second is dropped whole rather than cut
  // short.
  input.on_input({SampleFormat::F32, big.data(), big.size()});
  EXPECT_EQ(input.dropped_blocks(), 1u);
  BlockInfo info;
  std::vector<float> samples;
  ASSERT_TRUE(input.pop_block(info, samples));
  EXPECT_EQ(samples.size(), 10000u);
  EXPECT_FALSE(input.pop_block(info, samples));
}

TEST(SampleBlock, ShortestFloatsAndNullForNonFinite) {
  const std::vector<float> samples = {
      0.5f, -0.1f, 1e-8f, 0.0f, std::nanf(""), std::numeric_limits<float>::infinity(), 0.33333334f};
  // Each number has just the digits needed to read the same float back, and JSON has no NaN or
  // infinity, hence the nulls.
  EXPECT_EQ(sample_block_json(48000, samples),
            R"({"sample_rate":48000,"samples":[0.5,-0.1,1e-08,0,null,null,0.33333334]})");
}

// Keeps hold of the flag, ring and gain that the source works with, so a test can change them
// between samples. The source must stay declared after them, since members are built in that order
// and its constructor takes all three. The step is the number of input samples to advance for each
// output sample.
struct MonitorRig {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>(kMonitorRing);
  std::shared_ptr<std::atomic<float>> gain = std::make_shared<std::atomic<float>>(1.0f);
  MonitorSource source;
  explicit MonitorRig(double step) : source(flag, ring, gain, step) {}
  void push_ramp(std::size_t n, float from = 0.0f) {
    for (std::size_t i = 0; i < n; ++i) {
      const float x = from + static_cast<float>(i) * 0.001f;
      ring->push(&x, 1);
    }
  }
};

TEST(Monitor, PlaysTheInputAfterPrimingAtEqualRates) {
  MonitorRig rig(1.0);
  rig.gain->store(0.5f);
  rig.push_ramp(100);
  EXPECT_EQ(rig.source.next_sample(), 0.0f) << "fewer than 512 samples: silence";
  // Continues at 100 * 0.001 = 0.1, so both pushes form one ramp of 600 samples, enough to start.
  rig.push_ramp(500, 0.1f);
  std::vector<float> out;
  // The silent call above used up no input, so out[i] is input i at half gain: out[99] = 0.099 *
  // 0.5 = 0.0495. The 601st call finds the ring used up.
  for (int i = 0; i < 601; ++i) out.push_back(rig.source.next_sample());
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 0.0005f);
  EXPECT_FLOAT_EQ(out[99], 0.0495f);
  EXPECT_FLOAT_EQ(out[100], 0.05f);
  EXPECT_FLOAT_EQ(out[599], 0.2995f);
  EXPECT_EQ(out[600], 0.0f) << "dry: it glides to silence";
}

TEST(Monitor, InterpolatesBetweenInputSamplesAtOtherRates) {
  MonitorRig rig(48000.0 / 44100.0);
  rig.push_ramp(1024);
  for (int i = 0; i < 200; ++i) {
    // Linear interpolation is exact on a ramp: output 1 lies at input position 1.0884 and so has
    // the value 0.0010884.
    const float expected = static_cast<float>(i * (48000.0 / 44100.0) * 0.001);
    EXPECT_NEAR(rig.source.next_sample(), expected, 1e-5) << i;
  }
}

TEST(Monitor, KeepsTheBacklogShort) {
  MonitorRig rig(1.0);
  rig.push_ramp(600);
  rig.source.next_sample();
  rig.push_ramp(10 * 512, 1.0f);  // the output fell far behind
  // A single call has to skip the stale samples; otherwise monitoring would lag behind by the
  // whole backlog.
  rig.source.next_sample();
  EXPECT_LE(rig.ring->available(), kMonitorPrime);
}

TEST(Monitor, StopsAtOnceWhenTheFlagFalls) {
  MonitorRig rig(1.0);
  // Starting at 0.5 keeps played samples apart from silence, and plenty of input is left when the
  // flag falls, so the final 0 cannot come from a dry ring.
  rig.push_ramp(1000, 0.5f);
  rig.source.next_sample();
  EXPECT_NE(rig.source.next_sample(), 0.0f);
  rig.flag->store(false);
  EXPECT_EQ(rig.source.next_sample(), 0.0f);
}

TEST(Monitor, ConvertsToEachOutputFormat) {
  struct Case {
    SampleFormat format;
    float x;
    double written;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Integer formats clamp while F32 lets 1.5 through. NaN becomes silence, which is 0 for signed
  // formats and the midpoint for unsigned ones: 65535 / 2 = 32767.5, cut to 32767.
  const std::vector<Case> cases = {
      {SampleFormat::F32, 1.5f, 1.5},
      {SampleFormat::I16, 1.5f, 32767},
      {SampleFormat::I16, -1.0f, -32767},
      {SampleFormat::I16, nan, 0},
      {SampleFormat::I32, -1.0f, -2147483648.0},
      {SampleFormat::I32, 1.0f, 2147483647.0},
      {SampleFormat::U16, 0.0f, 32767},
      {SampleFormat::U16, -2.0f, 0},
      {SampleFormat::U16, nan, 32767},
      {SampleFormat::U32, 0.0f, 2147483648.0},
      {SampleFormat::U32, 1.0f, 4294967295.0},
  };
  for (const Case& c : cases) {
    alignas(8) unsigned char buffer[8] = {};
    ASSERT_TRUE(write_output_sample(buffer, c.format, 0, c.x));
    // A double holds every 32-bit integer and every float exactly, so one comparison serves all
    // formats.
    double got = 0;
    switch (c.format) {
      case SampleFormat::F32:
        got = *reinterpret_cast<float*>(buffer);
        break;
      case SampleFormat::I16:
        got = *reinterpret_cast<std::int16_t*>(buffer);
        break;
      case SampleFormat::I32:
        got = *reinterpret_cast<std::int32_t*>(buffer);
        break;
      case SampleFormat::U16:
        got = *reinterpret_cast<std::uint16_t*>(buffer);
        break;
      case SampleFormat::U32:
        got = *reinterpret_cast<std::uint32_t*>(buffer);
        break;
      default:
        break;
    }
    EXPECT_EQ(got, c.written) << sample_format_name(c.format) << " " << c.x;
  }
  unsigned char buffer[8];
  EXPECT_FALSE(write_output_sample(buffer, SampleFormat::F64, 0, 0.0f));
}

TEST(Monitor, GainTwoAndWholeFramesInTheOutputFormat) {
  MonitorRig rig(1.0);
  rig.gain->store(2.0f);
  for (int i = 0; i < 600; ++i) {
    const float x = 0.75f;
    rig.ring->push(&x, 1);
  }
  std::int16_t buffer[6] = {};
  // Three frames of two channels fill all six entries; 0.75 * 2 = 1.5 is clamped to 32767.
  rig.source.fill(buffer, SampleFormat::I16, 3, 2);
  EXPECT_EQ(buffer[0], 32767);
  EXPECT_EQ(buffer[1], 32767);
  EXPECT_EQ(buffer[5], 32767);
  rig.flag->store(false);
  std::uint16_t silence[2] = {};
  // Silence has to be written as the U16 midpoint; the zeros already in the buffer would be the
  // lowest level.
  rig.source.fill(silence, SampleFormat::U16, 1, 2);
  EXPECT_EQ(silence[0], 32767);
  EXPECT_EQ(silence[1], 32767);
}

}  // namespace
}  // namespace quill::mic
