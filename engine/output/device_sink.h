// Playback on the default audio device through SDL2. The sink renders a short lead ahead of
// the device, takes the device's own sample rate, and drains what is queued on finish(); a
// device that stops consuming audio ends in an OutputError instead of a hang.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/output_error.h"
#include "output/sink.h"

namespace engine::output {

class DeviceSink final : public Sink {
  public:
    // Opens the default output device, asking for `requestedRateHz`; throws OutputError
    // ("No audio output device: ...") when there is none.
    explicit DeviceSink(double requestedRateHz);
    // Closes the device at once, dropping what is still queued.
    ~DeviceSink() override;
    DeviceSink(const DeviceSink&) = delete;
    DeviceSink& operator=(const DeviceSink&) = delete;

    double sampleRateHz() const noexcept override { return m_rateHz; }
    void write(const float* left, const float* right, std::size_t frames) override;
    void finish() override;
    std::string describe() const override;

  private:
    // Waits until at most `bytes` are queued; throws when the device stops taking audio.
    void waitForQueueBelow(std::uint32_t bytes);
    void close() noexcept;

    std::uint32_t m_device = 0;
    double m_rateHz = 0.0;
    std::uint32_t m_deviceBufferFrames = 0;
    std::uint32_t m_leadBytes = 0;
    bool m_playing = false;
    std::string m_driver;
    std::vector<float> m_interleaved;
};

}  // namespace engine::output
