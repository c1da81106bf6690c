// WAV file output through libsndfile. Audio goes to a temporary file beside the target whose
// header is rewritten after every block, so the file is playable at any moment; finish()
// renames it over the target, so an earlier WAV stays untouched until the render is complete.
#pragma once

#include <filesystem>
#include <vector>

#include "output/output_error.h"
#include "output/sample_convert.h"
#include "output/sink.h"

typedef struct sf_private_tag SNDFILE;

namespace engine::output {

enum class SampleFormat { Pcm16, Pcm24, Float32 };

struct WavOptions {
    double sampleRateHz = 44100.0;
    SampleFormat format = SampleFormat::Pcm16;
};

class WavSink final : public Sink {
  public:
    // Creates the temporary file; throws OutputError when it cannot.
    WavSink(std::filesystem::path target, const WavOptions& options);
    // Without finish(), closes the temporary file with a valid header and leaves it in place.
    ~WavSink() override;
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;

    double sampleRateHz() const noexcept override { return m_options.sampleRateHz; }
    void write(const float* left, const float* right, std::size_t frames) override;
    void finish() override;
    std::string describe() const override;

    // Closes and deletes the temporary file, e.g. after a failed write.
    void discard() noexcept;

    const std::filesystem::path& target() const noexcept { return m_target; }
    const std::filesystem::path& temporaryPath() const noexcept { return m_temporary; }
    static std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

  private:
    void close() noexcept;
    [[noreturn]] void fail(const std::string& what);

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    WavOptions m_options;
    SNDFILE* m_file = nullptr;
    int m_fd = -1;
    TpdfDither m_dither;
    std::vector<std::int16_t> m_shorts;
    std::vector<std::int32_t> m_ints;
    std::vector<float> m_floats;
};

}  // namespace engine::output
