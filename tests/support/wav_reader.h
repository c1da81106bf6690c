// Reads WAV files back through libsndfile for assertions, and measures simple properties of
// the audio (level, onset, frequency), so tests assert what is heard rather than hashes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testsupport {

struct WavData {
    int sampleRateHz = 0;
    int channels = 0;
    int format = 0;  // libsndfile SF_FORMAT_* word
    std::vector<float> left;
    std::vector<float> right;

    std::size_t frames() const { return left.size(); }
    double seconds() const { return static_cast<double>(left.size()) / sampleRateHz; }
};

// Throws std::runtime_error with libsndfile's reason when the file cannot be read.
WavData readWav(const std::filesystem::path& path);

double rms(std::span<const float> samples);
float peak(std::span<const float> samples);
// First index whose magnitude exceeds `threshold`, if any.
std::optional<std::size_t> firstAbove(std::span<const float> samples, float threshold);
// Frequency from the mean period between rising zero crossings (interpolated), 0 if none.
double frequencyHz(std::span<const float> samples, double sampleRateHz);

}  // namespace testsupport
