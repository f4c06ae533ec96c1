// Real capture through PortAudio, run by scripts/run-mic-capture-test: a PulseAudio daemon with a
// null sink "mic" (playing a 440 Hz tone, captured through its monitor) and a null sink "spk"
// (where monitoring plays, recorded back from its monitor). Skipped without that set-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <regex>

#include "microphones/mic_service.hpp"
#include "microphones/mic_test_support.hpp"
#include "microphones/portaudio_host.hpp"

namespace quill::mic {
namespace {

using Clock = std::chrono::steady_clock;

class TimedSink final : public SampleSink {
 public:
  std::optional<std::string> send(std::string_view json) override {
    std::lock_guard lock(mutex_);
    arrivals_.push_back({Clock::now(), test::parse_block(std::string(json))});
    return std::nullopt;
  }
  std::vector<std::pair<Clock::time_point, test::ParsedBlock>> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, test::ParsedBlock>> arrivals_;
};

// The amplitude of a sine at f in x.
double goertzel(const std::vector<float>& x, double rate, double f) {
  const double c = 2 * std::cos(2 * std::numbers::pi * f / rate);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / x.size();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

double stat_value(const std::string& stat, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(stat, m, std::regex(name + ":\\s+(-?[0-9.]+)"))) return -1;
  return std::stod(m[1]);
}

TEST(PulseCapture, A440HzToneArrivesInBlocksAndMonitoringReachesTheSpeakers) {
  const char* dir = std::getenv("QUILL_PULSE_TEST_DIR");
  if (dir == nullptr) GTEST_SKIP() << "run by scripts/run-mic-capture-test";
  const std::shared_ptr<AudioHost> host = create_portaudio_host();
  // The rate the blocks must carry: that of the device's default input configuration.
  unsigned device_rate = 0;
  for (const auto& device : host->open("ALSA")->input_devices()) {
    try {
      if (device->identifier() == "alsa:pulse")
        device_rate = device->default_input_config().sample_rate;
    } catch (const AudioError&) {
    }
  }
  ASSERT_GT(device_rate, 0u);
  MicService service(host);
  bool listed = false;
  for (const MicrophoneInfo& m : service.list_microphones(true))
    listed |= m.id == "ALSA:alsa:pulse";
  ASSERT_TRUE(listed) << "PortAudio's ALSA device 'pulse' is listed";

  auto sink = std::make_shared<TimedSink>();
  EXPECT_EQ(service.start_capture("solo", "ALSA:alsa:pulse", {}, sink), "pulse");
  // PulseAudio may hand the first blocks over late and in bursts on a busy machine: wait for
  // four seconds of audio, at most fifteen.
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (sink->arrivals().size() < 4 * 44100 / 512 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto arrivals = sink->arrivals();
  ASSERT_GT(arrivals.size(), 20u);
  const unsigned rate = arrivals.front().second.sample_rate;
  EXPECT_EQ(rate, device_rate);
  std::vector<float> samples;
  for (const auto& [when, block] : arrivals) {
    ASSERT_EQ(block.samples.size(), 512u);
    ASSERT_EQ(block.sample_rate, rate);
    samples.insert(samples.end(), block.samples.begin(), block.samples.end());
  }
  // Blocks keep pace with the stream: rate / 512 a second, measured after the first second.
  std::size_t late = 0;
  while (late < arrivals.size() &&
         arrivals[late].first - arrivals.front().first < std::chrono::seconds(1))
    ++late;
  const double seconds =
      std::chrono::duration<double>(arrivals.back().first - arrivals[late].first).count();
  const double per_second = (arrivals.size() - 1 - late) / seconds;
  EXPECT_NEAR(per_second, rate / 512.0, rate / 512.0 * 0.25);

  ASSERT_GE(samples.size(), rate) << "a second of samples";
  const std::vector<float> tail(samples.end() - rate, samples.end());
  EXPECT_GT(goertzel(tail, rate, 440), 0.1) << "the tone is there";
  EXPECT_LT(goertzel(tail, rate, 660), 0.02) << "and nothing else";

  service.set_monitor_gain(1.0f);
  service.set_monitoring("solo", true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string wav = std::string(dir) + "/monitor.wav";
  std::filesystem::remove(wav);
  run("timeout 4 parec -d spk.monitor --file-format=wav --channels=1 --rate=48000 " + wav +
      " 2>&1");
  const std::string stat = run("sox " + wav + " -n trim 0.3 stat 2>&1");
  EXPECT_GT(stat_value(stat, "RMS     amplitude"), 0.03) << stat;
  // The tone, not just noise: its frequency stands out in what the speakers played.
  std::vector<float> played;
  if (FILE* pipe = popen(("sox " + wav + " -t f32 -c 1 - trim 0.3").c_str(), "r")) {
    float x;
    while (fread(&x, sizeof x, 1, pipe) == 1) played.push_back(x);
    pclose(pipe);
  }
  ASSERT_GT(played.size(), 4800u);
  EXPECT_GT(goertzel(played, 48000, 440), 5 * goertzel(played, 48000, 660)) << stat;

  service.set_monitoring("solo", false);
  service.stop_capture("solo");
  EXPECT_TRUE(service.open_devices().empty());
}

}  // namespace
}  // namespace quill::mic
