// Where rendered audio goes: a WAV file or the audio device. The render driver hands each
// block of stereo float samples to a sink; the sink converts and delivers them.
#pragma once

#include <cstddef>
#include <string>

namespace engine::output {

class Sink {
  public:
    virtual ~Sink() = default;

    // The rate the sink wants; a device may ask for a rate other than the requested one.
    virtual double sampleRateHz() const noexcept = 0;
    // Delivers one block. Throws output::OutputError on a failed write (full disk, lost device).
    virtual void write(const float* left, const float* right, std::size_t frames) = 0;
    // Completes the output: the WAV sink renames its temporary file over the target, the device
    // sink drains what it has queued. Not called when rendering was cut short.
    virtual void finish() = 0;
    // One line for the start-up report, e.g. "song.wav (44100 Hz, 16-bit PCM)".
    virtual std::string describe() const = 0;
};

}  // namespace engine::output
