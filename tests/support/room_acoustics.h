// Room-acoustic measures of a reverb's answer to a click, shared by the reverb's tests and its
// benchmark: the wet signal is a render with the reverb minus the same render without it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "soundfont_builder.h"

namespace testsupport {

struct RoomFigures {
    // From the dry click's first sample to the wet signal's (its first within 40 dB of its peak).
    double predelayMs = 0.0;
    // Wet energy over the dry click's, both channels.
    double wetLevelDb = 0.0;
    // The second from 0.2 s to 1.2 s after the wet onset: local maxima of the spectrum of L+R
    // (Hann window, 1 Hz bins) between 200 Hz and 5 kHz standing more than 12 dB over the median of
    // the 101 bins around them, the correlation of L with R, and the level lost when L and R are
    // averaged into one channel.
    int spectralPeaks = 0;
    double correlation = 0.0;
    double monoLossDb = 0.0;
    // The lowest correlation of L with R in the octave bands from 125 Hz to 8 kHz, over the
    // same second: below 0, that band's sides are in opposite phase.
    double lowestOctaveCorrelation = 0.0;
    // Reverberation time of the octave bands at 1, 4 and 8 kHz, from the -5 to -25 dB span of
    // the backward-integrated energy decay.
    double rt60At1kHzS = 0.0;
    double rt60At4kHzS = 0.0;
    double rt60At8kHzS = 0.0;
    // Normalised echo density (the share of a 20 ms window's samples beyond one standard
    // deviation, over a Gaussian's share: 1 in a fully mixed tail), the later or lower side's:
    // from the wet onset to the first window from which the next 20 ms of windows average 0.95,
    // and the mean from 30 to 300 ms after the onset.
    double echoDensityFullMs = 0.0;
    double echoDensityAfter30Ms = 0.0;
};

// `dry*` is the click rendered without the reverb, `wet*` the difference the reverb made; all
// four the same length, starting at the same sample, at least 1.3 s past the wet onset.
RoomFigures measureRoom(std::span<const float> dryLeft, std::span<const float> dryRight,
                        std::span<const float> wetLeft, std::span<const float> wetRight,
                        double sampleRateHz);

// Bank 0 program 0: one zone playing an 8-frame full-scale click at any key, unlooped, with no
// effect sends of its own (the default modulators' CC91 and CC93 sends apply). Start it on one
// of the synthesizer's 64-frame control points: a voice started later within a control period
// stays silent until the next one, which can swallow the whole click.
testsupport::SoundFontBuilder clickFont();

}  // namespace testsupport
