// Builds small, valid SoundFont 2 files in memory for tests: samples (a sine by default),
// instruments, presets, generators and modulators, stereo pairs. The one-sine bank shows pitch,
// envelope and loop faults plainly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sf2/generators.h"
#include "sf2/modulator.h"
#include "sf2/soundfont.h"

namespace testsupport {

struct SampleSpec {
    std::string name = "sine";
    std::vector<std::int16_t> frames;
    // Low bytes for 24-bit samples; when any sample has them the bank gets an sm24 chunk.
    std::vector<std::uint8_t> lsb24;
    std::uint32_t loopStart = 0;  // relative to the sample's first frame
    std::uint32_t loopEnd = 0;
    std::uint32_t sampleRateHz = 44100;
    std::uint8_t originalKey = 60;
    std::int8_t correctionCents = 0;
    std::uint16_t type = engine::sf2::sample_type::kMono;
    int link = -1;  // the other sample of a stereo pair
};

struct GenSpec {
    std::uint16_t oper;
    std::uint16_t amount;
};
GenSpec gen(engine::sf2::Gen which, int amount);
GenSpec keyRange(int lo, int hi);
GenSpec velRange(int lo, int hi);

struct ZoneSpec {
    std::vector<GenSpec> gens;
    std::vector<engine::sf2::Modulator> mods;
    // The sample (instrument zone) or instrument (preset zone); -1 makes a global zone.
    int link = -1;
};

struct InstrumentSpec {
    std::string name = "instrument";
    std::vector<ZoneSpec> zones;
};

struct PresetSpec {
    std::string name = "preset";
    int bank = 0;
    int program = 0;
    std::vector<ZoneSpec> zones;
};

class SoundFontBuilder {
  public:
    int addSample(SampleSpec sample);
    int addInstrument(InstrumentSpec instrument);
    int addPreset(PresetSpec preset);
    void setName(std::string name) { m_name = std::move(name); }
    void setVersion(int major, int minor) {
        m_major = major;
        m_minor = minor;
    }

    std::vector<std::uint8_t> build() const;
    void write(const std::filesystem::path& path) const;
    std::shared_ptr<const engine::sf2::SoundFont> load() const;

  private:
    std::string m_name = "Test bank";
    int m_major = 2;
    int m_minor = 4;
    std::vector<SampleSpec> m_samples;
    std::vector<InstrumentSpec> m_instruments;
    std::vector<PresetSpec> m_presets;
};

// `frames` frames of a sine with `periodFrames` frames per cycle at `amplitude` of full scale.
std::vector<std::int16_t> sineFrames(double periodFrames, std::size_t frames,
                                     double amplitude = 0.5);

// The one-sine bank: preset bank:program holding one instrument with one zone that plays a
// sine of `periodFrames` frames per cycle (441 Hz at 44.1 kHz by default) at `rootKey`, looped
// over whole cycles from frame 200 to frame 8800 of 8900.
struct SineFontOptions {
    double periodFrames = 100.0;
    std::uint8_t rootKey = 69;
    bool loop = true;
    int bank = 0;
    int program = 0;
    // Frames at the start (before the loop) that are silence instead of sine.
    std::size_t silentLeadFrames = 0;
    // Instrument zone generators; sampleModes 1 is added when looped unless given here.
    std::vector<GenSpec> gens;
    std::vector<engine::sf2::Modulator> mods;
};
SoundFontBuilder sineFont(const SineFontOptions& options = {});

// Offset of the first chunk header with this id in a built file, or npos.
std::size_t findChunk(std::span<const std::uint8_t> bytes, const char* id);

}  // namespace testsupport
