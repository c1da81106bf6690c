// How cleanly voices resample, shared by the synthesizer's tests and the resampling benchmark:
// banks of one looped tone, a note of it held at a key, and how far under the tone all else lies.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "soundfont_builder.h"
#include "synth/synthesizer.h"

namespace testsupport {

// Frames a measure takes (32 768, at 44.1 kHz).
inline constexpr std::size_t kMeasureFrames = std::size_t{1} << 15;

// A full-scale sine of 100 frames a period (441 Hz at 44.1 kHz), looped over whole periods and
// rooted at key 69.
testsupport::SoundFontBuilder loopedSineFont();
// A sawtooth of 441 frames a period (100 Hz at 44.1 kHz) made of harmonics 1 to 200 (up to
// 20 kHz), peaking near full scale, looped over whole periods and rooted at key 69; stored at
// `sampleRateHz` (at 88.2 kHz it plays an octave up at its root).
testsupport::SoundFontBuilder sawtoothFont(std::uint32_t sampleRateHz = 44100);

// The left channel of a note held at `key` (velocity 127, effects off, 44.1 kHz): the
// kMeasureFrames frames after its first tenth of a second.
std::vector<float> heldNote(const std::shared_ptr<const engine::sf2::SoundFont>& font, int key,
                            engine::synth::Interpolation interpolation);

// The window a measure's spectrum is taken under. Blackman's leakage more than 8 Hz from a tone
// is about 65 dB under it, more than 40 Hz about 98 dB: a floor no resampler can go below. The
// four-term Blackman-Harris window leaks some 90 dB less, so what its measures show is the
// signal's own.
enum class Window { Blackman, Kaiser };

// How far all the energy more than 40 Hz from `hz` lies under the energy within 40 Hz of it
// (dB), from the spectrum of the first kMeasureFrames of `x` under `window`.
double purityDb(std::span<const float> x, double hz, double sampleRateHz,
                Window window = Window::Blackman);
// The same for the energy more than 8 Hz from every harmonic of `hz`, under the energy
// within 8 Hz of them.
double aliasingDb(std::span<const float> x, double hz, double sampleRateHz,
                  Window window = Window::Blackman);

}  // namespace testsupport
