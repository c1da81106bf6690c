// The voice's resonant low-pass filter: a steady sine comes out scaled by the filter's response
// at its frequency, below, at and above the cutoff, with and without resonance.
#include <gtest/gtest.h>

#include <algorithm>

#include <complex>

#include "synth/lowpass.h"
#include "synth_test_support.h"

namespace {

using engine::sf2::Gen;
using namespace testsupport::synth;

constexpr double kRootHz = 441.0;  // the one-sine bank: 100 frames per cycle at key 69

// Level of a steady note after the attack and the filter's settling.
double level(const std::vector<testsupport::GenSpec>& gens, int key) {
    testsupport::SineFontOptions options;
    options.gens = gens;
    // Replaces the default velocity-to-cutoff modulator, so the cutoff is the generator's.
    using namespace engine::sf2::source;
    options.mods = {{kVelocity | kNegative,
                     static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc)), 0, 0,
                     0}};
    auto synth = makeSynth(testsupport::sineFont(options).load());
    render(*synth, 100);  // the note starts inside a control period
    synth->shortMessage(0x90, static_cast<std::uint8_t>(key), 127);
    render(*synth, frames(0.1));
    const Stereo out = render(*synth, frames(1.0));
    return amplitudeAt(out.left, kRootHz * std::exp2((key - 69) / 12.0));
}

double responseDb(double cutoffCents, double qCentibels, double hz) {
    const auto c = engine::synth::lowpass(engine::common::absoluteCentsToHz(cutoffCents),
                                          engine::synth::resonanceQ(qCentibels), kRate,
                                          engine::synth::resonanceDcGain(qCentibels));
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h =
        (static_cast<double>(c.b0) + static_cast<double>(c.b1) * z1 +
         static_cast<double>(c.b2) * z2) /
        (1.0 + static_cast<double>(c.a1) * z1 + static_cast<double>(c.a2) * z2);
    return db(std::abs(h));
}

struct FilterCase {
    const char* name;
    int cutoffCents;
    int qCentibels;
    int key;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class Filter : public testing::TestWithParam<FilterCase> {};

TEST_P(Filter, ScalesASineByItsResponse) {
    const FilterCase& c = GetParam();
    const double open = level({}, c.key);
    const double filtered = level({testsupport::gen(Gen::InitialFilterFc, c.cutoffCents),
                                   testsupport::gen(Gen::InitialFilterQ, c.qCentibels)},
                                  c.key);
    const double hz = kRootHz * std::exp2((c.key - 69) / 12.0);
    EXPECT_NEAR(db(filtered / open), responseDb(c.cutoffCents, c.qCentibels, hz), 0.1);
}

const FilterCase kFilterCases[] = {
    {"WellBelowCutoff", 9000, 0, 69},
    {"AtTheResonantPeak", 7200, 120, 72},
    {"AnOctaveAboveCutoff", 6000, 0, 81},
    {"FarAboveAResonantCutoff", 5000, 200, 93},
};

INSTANTIATE_TEST_SUITE_P(Synth, Filter, testing::ValuesIn(kFilterCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A filter that an LFO switches on and off mid-note (its cutoff crossing the top of the range)
// joins the signal where it is: no step beyond the slope of the 110 Hz sine.
TEST(Filter, SwitchingOnMidNoteDoesNotClick) {
    testsupport::SineFontOptions options;
    options.gens = {testsupport::gen(Gen::FreqModLfo, -851),  // 5 Hz
                    testsupport::gen(Gen::ModLfoToFilterFc, -600)};
    options.mods = {{engine::sf2::source::kVelocity | engine::sf2::source::kNegative,
                     static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc)), 0, 0,
                     0}};
    auto synth = makeSynth(testsupport::sineFont(options).load());
    synth->shortMessage(0x90, 45, 127);
    const Stereo out = render(*synth, frames(1.0));
    const auto steady = std::span(out.left).subspan(frames(0.05));
    const float peak = *std::max_element(steady.begin(), steady.end());
    float largestStep = 0;
    for (std::size_t i = 1; i < steady.size(); ++i) {
        largestStep = std::max(largestStep, std::abs(steady[i] - steady[i - 1]));
    }
    EXPECT_LT(largestStep, 1.5f * peak * 2.0f * std::numbers::pi_v<float> * 110.25f / 44100.0f);
}

// Resonance lowers the pass band by half its height: 100 cB of Q take 5 dB off a tone far
// below the cutoff (and the peak rises 5 dB over unity).
TEST(Filter, ResonanceLowersThePassBand) {
    for (const int q : {0, 100, 240, 480}) {
        SCOPED_TRACE(q);
        const double open = level({}, 45);
        const double filtered = level({testsupport::gen(Gen::InitialFilterFc, 9600),
                                       testsupport::gen(Gen::InitialFilterQ, q)},
                                      45);
        EXPECT_NEAR(db(filtered / open), -q / 20.0, 0.3);
    }
}

}  // namespace
