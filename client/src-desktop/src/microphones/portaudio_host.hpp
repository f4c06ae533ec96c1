#pragma once

#include <memory>

#include "microphones/audio_host.hpp"

namespace quill::mic {

// The audio layer on PortAudio: its host APIs (ALSA, JACK, OSS here; WASAPI and ASIO on a Windows
// build) with the default one walked last. Devices are named by PortAudio's device name, which
// is also their native id. Streams are 32-bit float; PortAudio converts from the device's own
// format. Every PortAudio call goes through one lock (PortAudio itself is not thread-safe);
// the stream callbacks take no lock. PortAudio reads its device list once; refresh() has it read
// again while no stream is open, so a microphone plugged in later is listed. Make one per process.
//
// Throws AudioError when PortAudio cannot be initialised.
std::shared_ptr<AudioHost> create_portaudio_host();

}  // namespace quill::mic
