// File output through libsndfile (WAV, FLAC, Ogg Vorbis). Audio goes to a temporary file beside
// the target (a WAV's header is rewritten after every block, so it is playable at any moment);
// finish() renames it over the target, so an earlier file stays untouched until the render is
// complete. A WAV stream to standard output is written in place instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "output/output_error.h"
#include "output/sample_convert.h"
#include "output/sink.h"

typedef struct sf_private_tag SNDFILE;

namespace engine::output {

enum class SampleFormat { Pcm16, Pcm24, Float32 };

// FLAC holds 16- or 24-bit samples; Ogg Vorbis is fed float samples whatever the SampleFormat.
enum class Container { Wav, Flac, OggVorbis };

struct WavOptions {
    double sampleRateHz = 44100.0;
    SampleFormat format = SampleFormat::Pcm16;
    Container container = Container::Wav;
    // The most frames the render can write; 0 when it surely fits a plain WAV.
    std::uint64_t maxFrames = 0;
};

// True when a WAV of `options` might pass the 4 GiB that a RIFF header can count. Such a WAV is
// written as RF64, which libsndfile turns back into a WAV (WAVE_FORMAT_EXTENSIBLE) after every
// block while it stays small enough; the header is valid after every block either way.
bool needsRf64(const WavOptions& options) noexcept;

class WavSink final : public Sink {
  public:
    // Creates the temporary file; throws OutputError when it cannot. A target that exists and
    // is not a regular file (a device, a named pipe) gets a WAV stream written straight to it.
    WavSink(std::filesystem::path target, const WavOptions& options);
    // A WAV stream to `fd` (standard output), which stays open. Where `fd` cannot seek (a
    // pipe), the header says the length is unknown and readers read to the stream's end.
    static std::unique_ptr<WavSink> toStream(int fd, const WavOptions& options);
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

    bool isStream() const noexcept { return m_stream; }
    const std::filesystem::path& target() const noexcept { return m_target; }
    const std::filesystem::path& temporaryPath() const noexcept { return m_temporary; }
    static std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

  private:
    struct StreamTag {};
    WavSink(int fd, const WavOptions& options, StreamTag);
    void open(int sndfileFormat);
    void startStream();
    std::string outputName() const;
    void close() noexcept;
    [[noreturn]] void fail(const std::string& what);

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    WavOptions m_options;
    SNDFILE* m_file = nullptr;
    int m_fd = -1;
    bool m_stream = false;
    bool m_ownsStream = false;  // a stream to a target the sink opened (not standard output)
    TpdfDither m_dither;
    std::vector<std::int16_t> m_shorts;
    std::vector<std::int32_t> m_ints;
    std::vector<float> m_floats;
};

}  // namespace engine::output
