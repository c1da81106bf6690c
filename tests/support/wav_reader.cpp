/*
 * Turns a WAV file into separate left and right float vectors and measures them. The level, onset
 * and frequency functions each take one channel and keep no state; an empty span gives zero or no
 * index. A mono file fills both channels, so callers need not check the count.
 */
#include "wav_reader.h"

#include <sndfile.h>

#include <cmath>
#include <stdexcept>

namespace testsupport {

WavData readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
    }
    WavData data;
    data.sampleRateHz = info.samplerate;
    data.channels = info.channels;
    data.format = info.format;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    const auto frames = static_cast<std::size_t>(got);
    const auto channels = static_cast<std::size_t>(info.channels);
    // Sized by the frames really read, which can be fewer than the header announced.
    data.left.resize(frames);
    data.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        data.left[i] = interleaved[i * channels];
        data.right[i] = interleaved[i * channels + (channels > 1 ? 1 : 0)];
    }
    return data;
}

double rms(std::span<const float> samples) {
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const float s : samples) {
        sum += static_cast<double>(s) * static_cast<double>(s);
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

float peak(std::span<const float> samples) {
    float result = 0.0f;
    for (const float s : samples) {
        result = std::max(result, std::fabs(s));
    }
    return result;
}

std::optional<std::size_t> firstAbove(std::span<const float> samples, float threshold) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            return i;
        }
    }
    return std::nullopt;
}

double frequencyHz(std::span<const float> samples, double sampleRateHz) {
    double first = -1.0;
    double last = -1.0;
    int periods = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            const double a = samples[i - 1];
            const double b = samples[i];
            // Places the crossing between the two samples on a straight line: -0.25 followed by
            // 0.75 crosses a quarter of a frame after the first.
            const double crossing = static_cast<double>(i - 1) + (-a / (b - a));
            if (first < 0.0) {
                first = crossing;
            }
            last = crossing;
            // The count starts at -1 because n crossings enclose n - 1 periods: crossings at 10.5,
            // 110.5 and 210.5 span 200 frames and 2 periods, or 441 Hz at 44100.
            ++periods;
        }
    }
    if (periods <= 0) {
        return 0.0;
    }
    return sampleRateHz * periods / (last - first);
}

}  // namespace testsupport
