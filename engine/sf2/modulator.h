// SoundFont 2.04 modulators: the record, the source encoding, the source curves and the ten
// default modulators every instrument starts with.
#pragma once

#include <array>
#include <cstdint>

namespace engine::sf2 {

struct Modulator {
    std::uint16_t source = 0;
    std::uint16_t destination = 0;
    std::int16_t amount = 0;
    std::uint16_t amountSource = 0;
    std::uint16_t transform = 0;

    // SoundFont 2.04, section 9.5.1: modulators are identical when all but the amount agree.
    bool sameKind(const Modulator& other) const noexcept {
        return source == other.source && destination == other.destination &&
               amountSource == other.amountSource && transform == other.transform;
    }
};

// Source fields (SoundFont 2.04, section 8.2).
namespace source {
inline constexpr std::uint16_t kNone = 0;
inline constexpr std::uint16_t kVelocity = 2;
inline constexpr std::uint16_t kKey = 3;
inline constexpr std::uint16_t kPolyPressure = 10;
inline constexpr std::uint16_t kChannelPressure = 13;
inline constexpr std::uint16_t kPitchWheel = 14;
inline constexpr std::uint16_t kPitchWheelSensitivity = 16;
inline constexpr std::uint16_t kLink = 127;

inline constexpr std::uint16_t kCc = 0x80;
inline constexpr std::uint16_t kNegative = 0x100;
inline constexpr std::uint16_t kBipolar = 0x200;
inline constexpr std::uint16_t kLinear = 0 << 10;
inline constexpr std::uint16_t kConcave = 1 << 10;
inline constexpr std::uint16_t kConvex = 2 << 10;
inline constexpr std::uint16_t kSwitch = 3 << 10;

constexpr std::uint16_t index(std::uint16_t src) noexcept {
    return src & 0x7F;
}
constexpr bool isCc(std::uint16_t src) noexcept {
    return (src & kCc) != 0;
}
constexpr int curve(std::uint16_t src) noexcept {
    return (src >> 10) & 0x3F;
}
}  // namespace source

inline constexpr std::uint16_t kTransformLinear = 0;
inline constexpr std::uint16_t kTransformAbsolute = 2;

// True when the synthesizer can evaluate the modulator; others are ignored as the format
// asks (links, unknown curves, controllers the format reserves, unknown destinations).
bool isSupported(const Modulator& mod) noexcept;

// Maps a normalised controller value (0..1) through the source's direction, polarity and curve
// (SoundFont 2.04, section 8.2.1 to 8.2.4). Result in 0..1 or -1..1.
double mapSource(std::uint16_t src, double normalized) noexcept;

// SoundFont 2.04, section 8.4. The pitch wheel modulator targets fine tune, so that a file's
// own modulator of the same kind replaces it.
const std::array<Modulator, 10>& defaultModulators() noexcept;

}  // namespace engine::sf2
