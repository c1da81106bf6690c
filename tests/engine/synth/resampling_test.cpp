// The band-limited interpolation: a looped sine stays pure across five octaves, a sawtooth
// transposed up (or stored at twice the output's rate) leaves nothing folded back, loops and
// start offsets are read as before at high transpositions, and every vector path gives the
// same samples. Spectra are taken under a window that leaks far less than what is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "resampling_quality.h"
#include "synth_test_support.h"

namespace {

using engine::sf2::Gen;
using engine::synth::Interpolation;
using testsupport::Window;
using namespace testsupport::synth;

double sineHz(int key) {
    return 441.0 * std::exp2((key - 69) / 12.0);
}

TEST(Resampling, LoopedSineStaysPureFromTwoOctavesUnderToThreeOver) {
    const auto font = testsupport::loopedSineFont().load();
    onEveryVectorPath([&](engine::synth::VectorLevel) {
        for (const int key : {45, 52, 57, 64, 68, 70, 76, 81, 88, 93, 100, 105}) {
            SCOPED_TRACE(key);
            const auto note = testsupport::heldNote(font, key, Interpolation::Sinc);
            EXPECT_GE(testsupport::purityDb(note, sineHz(key), kRate, Window::Kaiser), 95.0);
        }
    });
}

TEST(Resampling, NothingFoldsBackFromAboveTheOutputsNyquist) {
    struct Case {
        int key;
        std::uint32_t sampleRateHz;
        double pitchHz;
    };
    const Case cases[] = {{81, 44100, 200.0},
                          {93, 44100, 400.0},
                          {105, 44100, 800.0},
                          {69, 88200, 200.0},
                          {88, 44100, 100.0 * std::exp2(19.0 / 12.0)}};
    onEveryVectorPath([&](engine::synth::VectorLevel) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "key " << c.key << " at " << c.sampleRateHz << " Hz");
            const auto note = testsupport::heldNote(
                testsupport::sawtoothFont(c.sampleRateHz).load(), c.key, Interpolation::Sinc);
            EXPECT_GE(testsupport::aliasingDb(note, c.pitchHz, kRate, Window::Kaiser), 78.0);
        }
    });
}

// At the stored rate on the stored frames there is nothing to interpolate: the band-limited
// interpolation plays a bright looped sample as stored, as the four-point one does, to the bit.
TEST(Resampling, AtTheStoredRateTheSampleIsPlayedAsStored) {
    const auto font = testsupport::sawtoothFont().load();
    const auto stored = testsupport::heldNote(font, 69, Interpolation::Cubic);
    onEveryVectorPath([&](engine::synth::VectorLevel) {
        const auto note = testsupport::heldNote(font, 69, Interpolation::Sinc);
        ASSERT_EQ(note.size(), stored.size());
        EXPECT_EQ(std::memcmp(note.data(), stored.data(), note.size() * sizeof(float)), 0);
        EXPECT_GT(*std::max_element(note.begin(), note.end()), 0.1f);
    });
}

// The default reads a voice band-limited where it reads faster than the output and with four
// points where it reads slower: the same samples as each of them there.
TEST(Resampling, TheDefaultBandLimitsWhereVoicesReadFaster) {
    const auto font = testsupport::sawtoothFont().load();
    struct Case {
        int key;
        Interpolation same;
    };
    const Case cases[] = {{57, Interpolation::Cubic},
                          {68, Interpolation::Cubic},
                          {70, Interpolation::Sinc},
                          {93, Interpolation::Sinc}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto expected = testsupport::heldNote(font, c.key, c.same);
        const auto note = testsupport::heldNote(font, c.key, Interpolation::Auto);
        ASSERT_EQ(note.size(), expected.size());
        EXPECT_EQ(std::memcmp(note.data(), expected.data(), note.size() * sizeof(float)), 0);
    }
    EXPECT_GE(testsupport::aliasingDb(testsupport::heldNote(font, 93, Interpolation::Auto), 400.0,
                                      kRate, Window::Kaiser),
              78.0);
}

// The cheaper interpolation stays selectable, and is what folds back: the control for the
// measure above.
TEST(Resampling, TheFourPointInterpolationFoldsBack) {
    const auto note =
        testsupport::heldNote(testsupport::sawtoothFont().load(), 93, Interpolation::Cubic);
    EXPECT_LT(testsupport::aliasingDb(note, 400.0, kRate, Window::Kaiser), 40.0);
}

// A note of a sine (100 frames a period) that is silence before its loop and loud after it, so
// that a tap read from either side of the loop shows; played transposed far up, where each
// output's taps reach across loops shorter than themselves. It starts `startOffset` frames into
// the loop.
Stereo loopedNote(std::uint32_t loopLength, int key, int startOffset = 0) {
    testsupport::SampleSpec sine;
    const std::uint32_t loopStart = 300;
    sine.frames.assign(loopStart + loopLength + 300, 30000);
    for (std::uint32_t i = 0; i < loopStart; ++i) {
        sine.frames[i] = 0;
    }
    for (std::uint32_t i = loopStart; i < loopStart + loopLength; ++i) {
        sine.frames[i] = static_cast<std::int16_t>(
            std::lround(30000.0 * std::sin(2.0 * std::numbers::pi * (i - loopStart) / 100.0)));
    }
    sine.loopStart = loopStart;
    sine.loopEnd = loopStart + loopLength;
    sine.originalKey = 69;
    testsupport::SoundFontBuilder b;
    const int s = b.addSample(sine);
    const std::vector<testsupport::GenSpec> gens = {
        testsupport::gen(Gen::SampleModes, 1),
        testsupport::gen(Gen::StartAddrsOffset, static_cast<int>(loopStart) + startOffset)};
    const int inst = b.addInstrument({"sine", {{gens, {}, s}}});
    b.addPreset({"sine", 0, 0, {{{}, {}, inst}}});
    engine::synth::SynthOptions options = dryOptions();
    options.interpolation = Interpolation::Sinc;
    auto synth = makeSynth(b.load(), options);
    synth->shortMessage(0x90, static_cast<std::uint8_t>(key), 127);
    return render(*synth, frames(1.0));
}

TEST(Resampling, LoopsShorterThanTheKernelWrapCleanly) {
    struct Case {
        std::uint32_t loopLength;
        int key;
    };
    const Case cases[] = {{100, 105}, {200, 105}, {100, 93}, {300, 88}, {9900, 105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loopLength << ", key " << c.key);
        std::vector<Stereo> outputs;
        onEveryVectorPath([&](engine::synth::VectorLevel) {
            outputs.push_back(loopedNote(c.loopLength, c.key));
            const auto steady = std::span(outputs.back().left).subspan(frames(0.2));
            EXPECT_GE(testsupport::purityDb(steady, sineHz(c.key), kRate, Window::Kaiser), 95.0);
        });
        for (std::size_t i = 1; i < outputs.size(); ++i) {
            EXPECT_EQ(std::memcmp(outputs[i].left.data(), outputs[0].left.data(),
                                  outputs[0].left.size() * sizeof(float)),
                      0);
        }
    }
}

// A start offset moves the note along the sample by whole outputs: from there on it plays what
// the note from the loop's start plays that many outputs later (and not what it plays then:
// the offsets are no whole number of periods).
TEST(Resampling, StartOffsetsAtHighTranspositions) {
    struct Case {
        int key;
        int offsetFrames;
        std::size_t outputs;  // the offset over the read speed
    };
    const Case cases[] = {{105, 808, 101}, {93, 248, 62}, {81, 154, 77}};
    onEveryVectorPath([&](engine::synth::VectorLevel) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            const Stereo from = loopedNote(9900, c.key);
            const Stereo later = loopedNote(9900, c.key, c.offsetFrames);
            float worst = 0.0f;
            for (std::size_t n = frames(0.1); n + c.outputs < from.left.size(); ++n) {
                worst = std::max(worst, std::abs(later.left[n] - from.left[n + c.outputs]));
            }
            EXPECT_LT(worst, 1e-6f);
            EXPECT_GT(std::abs(later.left[frames(0.1)] - from.left[frames(0.1)]), 1e-3f);
        }
    });
}

}  // namespace
