// The parsed contents behind a SoundFont: kept apart so that the reader (hydra), the sample
// store (mapping, SF3 decoding) and the lookups share one plain structure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sf2/mapped_file.h"
#include "sf2/soundfont.h"

namespace engine::sf2 {

struct DecodedSample {
    std::vector<std::uint8_t> pcm16;  // little-endian 16-bit frames
    std::uint32_t frames = 0;
    bool failed = false;
};

struct SoundFontData {
    std::filesystem::path path;
    std::string name;
    int versionMajor = 2;
    int versionMinor = 1;

    std::unique_ptr<MappedFile> mapping;
    std::vector<std::uint8_t> ownedBytes;
    std::span<const std::uint8_t> smpl;
    std::span<const std::uint8_t> sm24;  // empty unless it matches smpl

    std::vector<SampleHeader> samples;
    std::vector<Preset> presets;
    std::vector<std::uint32_t> presetOrder;  // presets sorted by bank, then program
    std::vector<Region> regions;
    std::vector<Modulator> modulators;  // interned lists that regions share

    // Problems the bank got past, one line each; guarded by decodeMutex once the bank is open.
    std::vector<std::string> warnings;

    // SF3: decoded samples, filled on first use.
    mutable std::mutex decodeMutex;
    mutable std::vector<std::unique_ptr<DecodedSample>> decoded;
    mutable std::size_t decodedBytes = 0;
};

// Parses the RIFF structure and the hydra of `bytes` into `data` (which keeps the bytes
// alive). Throws common::LoadError.
void readSoundFont(std::span<const std::uint8_t> bytes, const std::string& fileName,
                   SoundFontData& data);

// Decodes one Ogg Vorbis sample held in memory; frames beyond `maxFrames` are an error.
bool decodeVorbis(std::span<const std::uint8_t> ogg, std::uint32_t maxFrames, DecodedSample& out);

}  // namespace engine::sf2
