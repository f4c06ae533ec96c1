// The real PortAudio layer, listing whatever this machine has (often nothing at all).
#include "microphones/portaudio_host.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {
// Set once this process has loaded the real audio libraries: ALSA's plugins (PulseAudio's, with
// GLib and GnuTLS) keep allocations until the process ends, which the leak checker of a
// sanitizer build would report as the program's.
bool real_audio_libraries_loaded = false;
}  // namespace

extern "C" int __lsan_is_turned_off() {
  return real_audio_libraries_loaded ? 1 : 0;
}

namespace quill::mic {
namespace {

// Standard error of the whole process goes to a file while it lives: the audio libraries write
// on descriptor 2 directly.
class CapturedStandardError {
 public:
  CapturedStandardError()
      : path_(std::filesystem::temp_directory_path() /
              ("quill-stderr-" + std::to_string(::getpid()))) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), 2);
    std::fclose(file);
  }
  ~CapturedStandardError() { restore(); }

  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    std::filesystem::remove(path_);
    return content.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  std::filesystem::path path_;
  int saved_ = -1;
};

// Each listing walks the devices of every host (ALSA and JACK here), including those that are
// not there; the user's terminal sees none of the audio libraries' notes about them.
TEST(PortAudioHost, ListingTheDevicesWritesNothingOnStandardError) {
  CapturedStandardError captured;
  real_audio_libraries_loaded = true;
  const std::shared_ptr<AudioHost> host = create_portaudio_host();
  for (int listing = 0; listing < 2; ++listing) {
    for (const HostName& name : host->hosts()) {
      try {
        host->open(name.display)->input_devices();
      } catch (const AudioError&) {
      }
    }
    host->refresh();
  }
  // ALSA's JACK plugin names its client after the program and warns when that name is longer
  // than JACK allows: this test program's name is, the program's ("quillborant") is not.
  const std::regex long_name(
      "snd_pcm_jack_open: WARNING: JACK client name '[^']*' truncated to "
      "31 characters, might not be unique\n");
  EXPECT_EQ(std::regex_replace(captured.text(), long_name, ""), "");
}

}  // namespace
}  // namespace quill::mic
