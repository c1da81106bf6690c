// Fuzz target for the voices: the input after a 32-byte script is loaded as a SoundFont, and a
// few notes play on each of its presets (up to 16) with controllers, pitch bend and pressure
// chosen by the script, for a short render. Every output sample must be finite and bounded.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "sf2/soundfont.h"
#include "synth/synthesizer.h"

namespace {

constexpr std::size_t kScriptBytes = 32;
constexpr std::size_t kMaxPresets = 16;
constexpr std::size_t kBlockFrames = 512;
// Far above anything a bank can ask for (64 voices through a filter resonating at +48 dB),
// far below what a runaway voice or effect reaches.
constexpr float kBound = 1e5f;

// The controllers a bank's modulators most often read, and those the synthesizer acts on.
constexpr std::array<std::uint8_t, 16> kControllers = {1,  2,  4,  5,  7,  10, 11, 64,
                                                       65, 66, 71, 72, 73, 74, 91, 93};

class Script {
  public:
    explicit Script(const std::uint8_t* bytes) : m_bytes(bytes) {}
    std::uint8_t next() noexcept { return m_bytes[m_at++ % kScriptBytes]; }
    std::uint8_t data() noexcept { return next() & 0x7F; }

  private:
    const std::uint8_t* m_bytes;
    std::size_t m_at = 0;
};

void renderChecked(engine::synth::Synthesizer& synth, std::size_t blocks) {
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    for (std::size_t b = 0; b < blocks; ++b) {
        synth.render(left.data(), right.data(), kBlockFrames);
        for (std::size_t i = 0; i < kBlockFrames; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]) ||
                std::fabs(left[i]) > kBound || std::fabs(right[i]) > kBound) {
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kScriptBytes) {
        return 0;
    }
    std::shared_ptr<const engine::sf2::SoundFont> font;
    try {
        font = engine::sf2::SoundFont::fromBytes(
            std::vector<std::uint8_t>(data + kScriptBytes, data + size), "fuzz.sf2");
    } catch (const engine::common::LoadError&) {
        return 0;
    }
    Script script(data);
    engine::synth::SynthOptions options;
    options.polyphony = 64;
    // Each interpolation in turn; the same input always alike.
    constexpr engine::synth::Interpolation kPaths[] = {engine::synth::Interpolation::Sinc,
                                                       engine::synth::Interpolation::Cubic,
                                                       engine::synth::Interpolation::Auto};
    options.interpolation = kPaths[size % 3];
    engine::synth::Synthesizer synth({font}, options);
    // GS mode, where the bank select's MSB names a melodic bank and channel 10 plays bank 128.
    static constexpr std::uint8_t kGsReset[] = {0x41, 0x10, 0x42, 0x12, 0x40,
                                                0x00, 0x7F, 0x00, 0x41, 0xF7};
    synth.sysEx(kGsReset);
    const auto presets = font->presets();
    for (std::size_t p = 0; p < presets.size() && p < kMaxPresets; ++p) {
        const bool rhythm = presets[p].bank == 128;
        const auto channel = static_cast<std::uint8_t>(rhythm ? 9 : p % 16 == 9 ? 15 : p % 16);
        synth.shortMessage(0xB0 | channel, 0, static_cast<std::uint8_t>(presets[p].bank & 0x7F));
        synth.shortMessage(0xC0 | channel, static_cast<std::uint8_t>(presets[p].program & 0x7F), 0);
        for (int c = 0; c < 3; ++c) {
            synth.shortMessage(0xB0 | channel, kControllers[script.next() % kControllers.size()],
                               script.data());
        }
        std::array<std::uint8_t, 3> keys{};
        for (auto& key : keys) {
            key = script.data();
            synth.shortMessage(0x90 | channel, key, static_cast<std::uint8_t>(script.data() | 1));
        }
        renderChecked(synth, 2);
        synth.shortMessage(0xE0 | channel, script.data(), script.data());
        synth.shortMessage(0xD0 | channel, script.data(), 0);
        synth.shortMessage(0xA0 | channel, keys[0], script.data());
        synth.shortMessage(0xB0 | channel, kControllers[script.next() % kControllers.size()],
                           script.data());
        renderChecked(synth, 2);
        for (const auto key : keys) {
            synth.shortMessage(0x80 | channel, key, 0);
        }
    }
    renderChecked(synth, 4);
    return 0;
}
