// What General MIDI, GM2, GS and XG files ask of a sound module that a SoundFont can give:
// bank selection in each mode with its fallbacks, portamento, master and scale tunings,
// modulation depth, sound controllers and NRPNs, and exclusive classes across presets.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "synth_test_support.h"

namespace {

using engine::sf2::Gen;
using namespace testsupport::synth;
using Bytes = std::vector<std::uint8_t>;

// A bank whose presets each play a sine of their own frequency on every key.
struct Tag {
    int bank;
    int program;
    double hz;
};
const Tag kTags[] = {
    {0, 0, 441.0},     // a capital tone
    {8, 0, 882.0},     // a GS variation of it
    {1, 0, 1764.0},    // a GM2 or XG variation (LSB 1)
    {64, 0, 220.5},    // an XG sound effect
    {128, 0, 551.25},  // the standard kit
    {128, 16, 630.0},  // another kit
    {128, 56, 352.8},  // the sound-effect kit
};

std::shared_ptr<const engine::sf2::SoundFont> taggedBank() {
    testsupport::SoundFontBuilder b;
    for (const Tag& tag : kTags) {
        testsupport::SampleSpec s;
        const double period = kRate / tag.hz;
        s.frames = testsupport::sineFrames(period, 8820);
        s.loopStart = 0;
        s.loopEnd = static_cast<std::uint32_t>(std::lround(period * std::floor(8800 / period)));
        s.originalKey = 60;
        const int sample = b.addSample(s);
        const int inst = b.addInstrument(
            {"tag",
             {{{testsupport::gen(Gen::SampleModes, 1), testsupport::gen(Gen::ScaleTuning, 0)},
               {},
               sample}}});
        b.addPreset({"tag", tag.bank, tag.program, {{{}, {}, inst}}});
    }
    return b.load();
}

double playedHz(engine::synth::Synthesizer& synth, int channel) {
    synth.shortMessage(static_cast<std::uint8_t>(0x90 | channel), 60, 100);
    const Stereo out = render(synth, frames(0.2));
    synth.shortMessage(static_cast<std::uint8_t>(0xB0 | channel), 120, 0);
    render(synth, frames(0.05));
    return frequencyHz(std::span(out.left).subspan(frames(0.05)));
}

const Bytes kGmOn = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
const Bytes kGm2On = {0x7E, 0x7F, 0x09, 0x03, 0xF7};
const Bytes kGsReset = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const Bytes kXgOn = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

TEST(BankSelect, EachModeWithItsFallbacks) {
    struct Case {
        const char* name;
        Bytes reset;  // empty: none since start
        int channel;
        int msb, lsb, program;  // msb -1: no bank select
        double hz;              // 0: silence
    };
    const Case cases[] = {
        {"GS variation", {}, 0, 8, 0, 0, 882.0},
        {"GS ignores the LSB", kGsReset, 0, 8, 1, 0, 882.0},
        {"GS missing variation falls back to the capital tone", kGsReset, 0, 5, 0, 0, 441.0},
        {"GS kit on part 10", kGsReset, 9, -1, 0, 16, 630.0},
        {"GS SFX set on part 10", kGsReset, 9, -1, 0, 56, 352.8},
        {"missing kit falls back to the standard kit", kGsReset, 9, -1, 0, 40, 551.25},
        {"GS has no rhythm bank on other parts", kGsReset, 3, 120, 0, 16, 0.0},
        {"GS reads MSB 121 as a variation", kGsReset, 0, 121, 1, 0, 441.0},
        {"MSB 120 is a kit on any channel without a reset", {}, 3, 120, 0, 16, 630.0},
        {"MSB 121 with the LSB's variation without a reset", {}, 0, 121, 1, 0, 1764.0},
        {"MSB 121 is melodic on channel 10 without a reset", {}, 9, 121, 0, 0, 441.0},
        {"GM2 variation in the LSB", kGm2On, 0, 121, 1, 0, 1764.0},
        {"GM2 missing variation", kGm2On, 0, 121, 5, 0, 441.0},
        {"GM2 rhythm on any channel", kGm2On, 3, 120, 0, 16, 630.0},
        {"GM2 channel 10 starts as rhythm", kGm2On, 9, -1, 0, 0, 551.25},
        {"GM2 melodic sound on channel 10", kGm2On, 9, 121, 0, 0, 441.0},
        {"XG variation in the LSB", kXgOn, 0, 0, 1, 0, 1764.0},
        {"XG sound effect voice", kXgOn, 2, 64, 0, 0, 220.5},
        {"XG drum kit on any channel", kXgOn, 2, 127, 0, 16, 630.0},
        {"XG channel 10 starts as a kit", kXgOn, 9, -1, 0, 0, 551.25},
        {"XG reads MSB 121 as a variation", kXgOn, 0, 121, 1, 0, 441.0},
        {"a GM reset ends XG's drum banks", kGmOn, 2, 127, 0, 0, 441.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = makeSynth(taggedBank());
        synth->sysEx(kXgOn);  // a different mode first: the reset must set the mode
        if (!c.reset.empty()) {
            synth->sysEx(c.reset);
        } else {
            synth->sysEx(kGmOn);
        }
        const auto status = static_cast<std::uint8_t>(0xB0 | c.channel);
        if (c.msb >= 0) {
            synth->shortMessage(status, 0, static_cast<std::uint8_t>(c.msb));
            synth->shortMessage(status, 32, static_cast<std::uint8_t>(c.lsb));
        }
        synth->shortMessage(static_cast<std::uint8_t>(0xC0 | c.channel),
                            static_cast<std::uint8_t>(c.program), 0);
        const double hz = playedHz(*synth, c.channel);
        if (c.hz == 0.0) {
            EXPECT_EQ(hz, 0.0);
        } else {
            EXPECT_NEAR(cents(hz, c.hz), 0.0, 2.0);
        }
    }
}

TEST(BankSelect, TakesEffectAtTheProgramChange) {
    auto synth = makeSynth(taggedBank());
    synth->shortMessage(0xB0, 0, 8);
    EXPECT_NEAR(cents(playedHz(*synth, 0), 441.0), 0.0, 2.0);
    synth->shortMessage(0xC0, 0, 0);
    EXPECT_NEAR(cents(playedHz(*synth, 0), 882.0), 0.0, 2.0);
}

// XG's sound-effect kits (MSB 126) lay their effects out on other keys than the GM bank's SFX
// kit: each key plays the same effect on the GM kit's key, at that key's pitch.
TEST(BankSelect, XgSoundEffectKitsOnTheGmKitsKeys) {
    testsupport::SoundFontBuilder b;
    struct Effect {
        int key;  // on the GM bank's SFX kit
        double hz;
    };
    const Effect dog{76, 441.0}, explosion{75, 882.0};
    std::vector<testsupport::ZoneSpec> zones;
    for (const Effect& e : {dog, explosion}) {
        testsupport::SampleSpec s;
        s.frames = testsupport::sineFrames(kRate / e.hz, 8820);
        s.loopEnd = 8800;
        s.originalKey = static_cast<std::uint8_t>(e.key);
        zones.push_back(
            {{testsupport::keyRange(e.key, e.key), testsupport::gen(Gen::SampleModes, 1)},
             {},
             b.addSample(s)});
    }
    b.addPreset({"SFX", 128, 56, {{{}, {}, b.addInstrument({"SFX", zones})}}});
    const auto bank = b.load();
    struct Case {
        const char* name;
        Bytes reset;
        int channel, msb, program, key;
        double hz;  // 0: silence
    };
    const Case cases[] = {
        {"XG SFX kit 1: the dog", kXgOn, 3, 126, 0, 84, dog.hz},
        {"XG SFX kit 1 has nothing on the GM kit's dog", kXgOn, 3, 126, 0, 76, 0.0},
        {"XG SFX kit 2: the explosion", kXgOn, 3, 126, 1, 86, explosion.hz},
        {"XG SFX kit 2 has nothing on the GM kit's explosion", kXgOn, 3, 126, 1, 75, 0.0},
        {"the GS SFX set keeps its own keys", kGsReset, 9, 0, 56, 76, dog.hz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = makeSynth(bank);
        synth->sysEx(c.reset);
        synth->shortMessage(static_cast<std::uint8_t>(0xB0 | c.channel), 0,
                            static_cast<std::uint8_t>(c.msb));
        synth->shortMessage(static_cast<std::uint8_t>(0xC0 | c.channel),
                            static_cast<std::uint8_t>(c.program), 0);
        synth->shortMessage(static_cast<std::uint8_t>(0x90 | c.channel),
                            static_cast<std::uint8_t>(c.key), 100);
        const Stereo out = render(*synth, frames(0.2));
        const double hz = frequencyHz(std::span(out.left).subspan(frames(0.05)));
        if (c.hz == 0.0) {
            EXPECT_EQ(hz, 0.0);
        } else {
            EXPECT_NEAR(cents(hz, c.hz), 0.0, 2.0);
        }
    }
}

// Pitch in cents from 441 Hz in 20 ms windows centred on `seconds`.
double centsAt(const Stereo& out, double seconds) {
    const auto window = std::span(out.left).subspan(frames(seconds) - 441, 882);
    return cents(frequencyHz(window), 441.0);
}

TEST(Portamento, GlidesFromThePreviousOrGivenKey) {
    // Controller 5 at 77: 20 ms plus 10^(4 * 77/128 - 3) s, about 0.275 s.
    const double glide = 0.02 + std::pow(10.0, 4.0 * 77.0 * 128.0 / 16384.0 - 3.0);
    struct Case {
        const char* name;
        std::vector<std::array<std::uint8_t, 3>> before;  // then key 69 at time 0
        double startCents;
    };
    const Case cases[] = {
        {"from the last key", {{0xB0, 65, 127}, {0x90, 57, 100}, {0x80, 57, 0}}, -1200.0},
        {"from the key controller 84 names", {{0xB0, 84, 81}}, 1200.0},
        {"portamento off", {{0x90, 57, 100}, {0x80, 57, 0}}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = makeSynth(testsupport::sineFont().load());
        synth->shortMessage(0xB0, 5, 77);
        for (const auto& m : c.before) {
            synth->shortMessage(m[0], m[1], m[2]);
        }
        render(*synth, frames(0.1));
        synth->shortMessage(0x90, 69, 100);
        const Stereo out = render(*synth, frames(0.5));
        for (const double fraction : {0.2, 0.5, 0.8}) {
            SCOPED_TRACE(fraction);
            EXPECT_NEAR(centsAt(out, glide * fraction), c.startCents * (1.0 - fraction), 40.0);
        }
        EXPECT_NEAR(centsAt(out, 0.45), 0.0, 2.0);
    }
}

// With portamento on and its time at 0 the glide is short but heard: tens of milliseconds,
// not one.
TEST(Portamento, ShortestGlideIsHeard) {
    auto synth = makeSynth(testsupport::sineFont().load());
    for (const auto& [status, data1, data2] : std::vector<std::array<std::uint8_t, 3>>{
             {0xB0, 5, 0}, {0xB0, 65, 127}, {0x90, 57, 100}, {0x80, 57, 0}}) {
        synth->shortMessage(status, data1, data2);
    }
    render(*synth, frames(0.1));
    synth->shortMessage(0x90, 69, 100);
    const Stereo out = render(*synth, frames(0.2));
    // From an octave down: the first 15 ms lie well below the note, 60 ms in it has arrived.
    const double early = cents(frequencyHz(std::span(out.left).first(frames(0.015))), 441.0);
    EXPECT_LT(early, -300.0);
    EXPECT_GT(early, -1200.0);
    EXPECT_NEAR(centsAt(out, 0.06), 0.0, 2.0);
}

TEST(Tuning, MasterAndScaleTunings) {
    struct Case {
        const char* name;
        Bytes sysEx;
        int key;
        double expectedCents;  // from the key's equal-tempered pitch
        Bytes before = {};     // sent first
    };
    // Twelve 1-byte cents around 64 with A (pitch class 9) at `aCents`.
    auto oneByte = [](int aCents) {
        Bytes scale(12, 64);
        scale[9] = static_cast<std::uint8_t>(64 + aCents);
        return scale;
    };
    auto with = [](Bytes head, const Bytes& body, Bytes tail) {
        head.insert(head.end(), body.begin(), body.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // GS scale tuning of part 1 from `address` (0x40: C), one byte per pitch class.
    auto gsPart1Scale = [&](std::uint8_t address, const Bytes& cents) {
        return with({0x41, 0x10, 0x42, 0x12, 0x40, 0x11, address}, cents, {0x00, 0xF7});
    };
    Bytes twoByte;
    for (int k = 0; k < 12; ++k) {
        const int value = k == 9 ? 8192 + 4096 : 8192;
        twoByte.push_back(static_cast<std::uint8_t>(value >> 7));
        twoByte.push_back(static_cast<std::uint8_t>(value & 0x7F));
    }
    const Case cases[] = {
        {"master fine tuning", {0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7}, 69, 50.0},
        {"master coarse tuning", {0x7F, 0x7F, 0x04, 0x04, 0x00, 0x42, 0xF7}, 69, 200.0},
        {"scale tuning, 1-byte, non-real-time",
         with({0x7E, 0x7F, 0x08, 0x08, 0x03, 0x7F, 0x7F}, oneByte(30), {0xF7}), 69, 30.0},
        {"scale tuning leaves other pitch classes",
         with({0x7E, 0x7F, 0x08, 0x08, 0x03, 0x7F, 0x7F}, oneByte(30), {0xF7}), 60, 0.0},
        {"scale tuning, 2-byte, real-time",
         with({0x7F, 0x7F, 0x08, 0x09, 0x00, 0x00, 0x01}, twoByte, {0xF7}), 69, 50.0},
        {"scale tuning of another channel",
         with({0x7F, 0x7F, 0x08, 0x09, 0x00, 0x00, 0x02}, twoByte, {0xF7}), 69, 0.0},
        {"GS scale tuning of part 1", gsPart1Scale(0x40, oneByte(-20)), 69, -20.0},
        {"GS scale tuning of A alone", gsPart1Scale(0x49, {84}), 69, 20.0},
        {"GS scale tuning from D# to F", gsPart1Scale(0x43, {70, 60, 49}), 65, -15.0},
        {"GS scale tuning from D# keeps A", gsPart1Scale(0x43, {70, 60, 49}), 69, -20.0,
         gsPart1Scale(0x40, oneByte(-20))},
        {"GS scale tuning past B stops there", gsPart1Scale(0x4B, {74, 74}), 71, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = makeSynth(testsupport::sineFont().load());
        if (!c.before.empty()) {
            synth->sysEx(c.before);
        }
        synth->sysEx(c.sysEx);
        synth->shortMessage(0x90, static_cast<std::uint8_t>(c.key), 100);
        const Stereo out = render(*synth, frames(1.0));
        const double hz = 441.0 * std::exp2((c.key - 69) / 12.0);
        EXPECT_NEAR(cents(frequencyHz(std::span(out.left).subspan(frames(0.1))), hz),
                    c.expectedCents, 1.0);
    }
}

// Master fine and coarse tuning are two settings: each message sets its own and keeps the
// other, however many come in a row.
TEST(Tuning, MasterFineAndCoarseKeptApart) {
    auto fine = [](int value) {
        const auto lsb = static_cast<std::uint8_t>(value & 0x7F);
        const auto msb = static_cast<std::uint8_t>(value >> 7);
        return Bytes{0x7F, 0x7F, 0x04, 0x03, lsb, msb, 0xF7};
    };
    auto coarse = [](int semitones) {
        return Bytes{0x7F, 0x7F, 0x04, 0x04, 0x00, static_cast<std::uint8_t>(64 + semitones), 0xF7};
    };
    struct Step {
        Bytes sysEx;
        double expectedCents;
    };
    const Step steps[] = {
        {fine(0), -100.0},    {fine(4096), -50.0}, {fine(8192), 0.0},   {fine(12288), 50.0},
        {fine(16383), 100.0}, {coarse(2), 300.0},  {fine(4096), 150.0}, {coarse(-1), -150.0},
        {fine(8192), -100.0}, {coarse(0), 0.0},
    };
    auto synth = makeSynth(testsupport::sineFont().load());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.expectedCents);
        synth->sysEx(step.sysEx);
        synth->shortMessage(0x90, 69, 100);
        const Stereo out = render(*synth, frames(0.3));
        synth->shortMessage(0xB0, 120, 0);
        render(*synth, frames(0.05));
        EXPECT_NEAR(cents(frequencyHz(std::span(out.left).subspan(frames(0.05))), 441.0),
                    step.expectedCents, 1.0);
    }
}

// Registered parameter 5 widens the modulation wheel's vibrato: 2 semitones instead of the
// default 50 cents.
TEST(Tuning, ModulationDepthRange) {
    auto deepestSwing = [](bool widened) {
        auto synth = makeSynth(testsupport::sineFont().load());
        if (widened) {
            for (const auto& [number, value] :
                 std::vector<std::pair<int, int>>{{101, 0}, {100, 5}, {6, 2}, {38, 0}}) {
                synth->shortMessage(0xB0, static_cast<std::uint8_t>(number),
                                    static_cast<std::uint8_t>(value));
            }
        }
        synth->shortMessage(0xB0, 1, 127);
        synth->shortMessage(0x90, 69, 100);
        const Stereo out = render(*synth, frames(1.0));
        double deepest = 0;
        for (double t = 0.05; t < 0.95; t += 0.005) {
            deepest = std::max(deepest, std::abs(centsAt(out, t)));
        }
        return deepest;
    };
    EXPECT_NEAR(deepestSwing(true) / deepestSwing(false), 4.0, 0.6);
}

// A held note after `messages`, with `gens` on the zone; a note-off at 0.2 s.
std::vector<float> renderedNote(const std::vector<testsupport::GenSpec>& gens,
                                const std::vector<std::array<std::uint8_t, 3>>& messages,
                                int key = 69) {
    testsupport::SineFontOptions options;
    options.gens = gens;
    // The default velocity-to-cutoff modulator off, so the cutoff is the zone's.
    using namespace engine::sf2::source;
    options.mods = {{kVelocity | kNegative,
                     static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc)), 0, 0,
                     0}};
    auto synth = makeSynth(testsupport::sineFont(options).load());
    for (const auto& m : messages) {
        synth->shortMessage(m[0], m[1], m[2]);
    }
    synth->shortMessage(0x90, static_cast<std::uint8_t>(key), 127);
    Stereo out = render(*synth, frames(0.2));
    synth->shortMessage(0x80, static_cast<std::uint8_t>(key), 0);
    const Stereo tail = render(*synth, frames(0.4));
    out.left.insert(out.left.end(), tail.left.begin(), tail.left.end());
    return out.left;
}

// How far apart two renders are, relative to the level of the second.
double difference(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        d[i] = a[i] - b[i];
    }
    return rms(d) / rms(b);
}

// Each sound controller and NRPN moves its generator: the render equals one whose zone
// carries the moved value.
TEST(SoundControllers, MoveTheirGenerators) {
    using Messages = std::vector<std::array<std::uint8_t, 3>>;
    auto nrpn = [](int msb, int lsb, int value) {
        return Messages{{0xB0, 99, static_cast<std::uint8_t>(msb)},
                        {0xB0, 98, static_cast<std::uint8_t>(lsb)},
                        {0xB0, 6, static_cast<std::uint8_t>(value)}};
    };
    auto nrpn14 = [](int msb, int lsb, int value14) {
        return Messages{{0xB0, 99, static_cast<std::uint8_t>(msb)},
                        {0xB0, 98, static_cast<std::uint8_t>(lsb)},
                        {0xB0, 6, static_cast<std::uint8_t>(value14 >> 7)},
                        {0xB0, 38, static_cast<std::uint8_t>(value14 & 0x7F)}};
    };
    using G = std::vector<testsupport::GenSpec>;
    const auto fc = [](int cents) { return testsupport::gen(Gen::InitialFilterFc, cents); };
    const auto q = [](int cb) { return testsupport::gen(Gen::InitialFilterQ, cb); };
    const auto attack = [](int tc) { return testsupport::gen(Gen::AttackVolEnv, tc); };
    const auto decay = [](int tc) { return testsupport::gen(Gen::DecayVolEnv, tc); };
    const auto release = [](int tc) { return testsupport::gen(Gen::ReleaseVolEnv, tc); };
    const auto sustain = testsupport::gen(Gen::SustainVolEnv, 400);
    const auto vibrato = [](int depth, int freq, int delay) {
        return G{testsupport::gen(Gen::VibLfoToPitch, depth),
                 testsupport::gen(Gen::FreqVibLfo, freq),
                 testsupport::gen(Gen::DelayVibLfo, delay)};
    };
    struct Case {
        const char* name;
        G gens;
        Messages messages;
        G movedGens;
        int key = 69;
        bool changes = true;
    };
    const std::vector<Case> cases = {
        {"brightness", {fc(9000)}, {{0xB0, 74, 0}}, {fc(6600)}, 81},
        {"resonance", {fc(7000)}, {{0xB0, 71, 96}}, {fc(7000), q(64)}, 81},
        {"attack", {attack(-2400)}, {{0xB0, 73, 96}}, {attack(-1200)}},
        {"decay", {decay(-1200), sustain}, {{0xB0, 75, 96}}, {decay(0), sustain}},
        {"release", {release(0)}, {{0xB0, 72, 32}}, {release(-1200)}},
        {"NRPN cutoff", {fc(9000)}, nrpn(1, 0x20, 32), {fc(7800)}, 81},
        {"NRPN resonance", {fc(7000)}, nrpn(1, 0x21, 96), {fc(7000), q(64)}, 81},
        {"NRPN attack", {attack(-2400)}, nrpn(1, 0x63, 96), {attack(-1200)}},
        {"NRPN decay", {decay(-1200), sustain}, nrpn(1, 0x64, 96), {decay(0), sustain}},
        {"NRPN release", {release(0)}, nrpn(1, 0x66, 32), {release(-1200)}},
        {"NRPN vibrato rate", vibrato(100, 0, -12000), nrpn(1, 0x08, 96),
         vibrato(100, 1200, -12000)},
        {"NRPN vibrato depth", vibrato(50, 0, -12000), nrpn(1, 0x09, 96), vibrato(114, 0, -12000)},
        {"NRPN vibrato delay", vibrato(100, 0, -4800), nrpn(1, 0x0A, 96), vibrato(100, 0, -3600)},
        {"SoundFont NRPN on the cutoff", {fc(9000)}, nrpn14(120, 8, 8192 - 1200), {fc(7800)}, 81},
        {"SoundFont NRPN past the generators",
         {fc(9000)},
         [&] {
             Messages m = nrpn14(120, 100, 8192 - 1200);
             m.insert(m.begin() + 2, {0xB0, 98, 8});
             return m;
         }(),
         {fc(9000)},
         81,
         false},
        // The sound-card filter: a cutoff of 100 Hz x 2^(7646 v / 127 / 1200), a resonance of
        // v / 127 x 200 cB, v from a 14-bit value around 8192 or from a data LSB alone.
        {"sound-card NRPN cutoff", {fc(9000)}, nrpn14(127, 21, 8192 + 44), {fc(6984)}, 81},
        {"sound-card NRPN cutoff from the data LSB alone",
         {fc(9000)},
         {{0xB0, 99, 127}, {0xB0, 98, 21}, {0xB0, 38, 34}},
         {fc(6382)},
         81},
        {"sound-card NRPN resonance",
         {fc(7000)},
         nrpn14(127, 22, 8192 + 80),
         {fc(7000), q(126)},
         81},
        {"sound-card NRPN resonance from the data LSB alone",
         {fc(7000)},
         {{0xB0, 99, 127}, {0xB0, 98, 22}, {0xB0, 38, 127}},
         {fc(7000), q(200)},
         81},
        {"a program change ends the sound-card cutoff",
         {fc(9000)},
         [&] {
             Messages m = nrpn14(127, 21, 8192 + 34);
             m.push_back({0xC0, 0, 0});
             return m;
         }(),
         {fc(9000)},
         81,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto moved = renderedNote(c.gens, c.messages, c.key);
        const auto expected = renderedNote(c.movedGens, {}, c.key);
        EXPECT_LT(difference(moved, expected), 2e-3);
        if (c.changes) {  // the case shows a change at all
            EXPECT_GT(difference(renderedNote(c.gens, {}, c.key), expected), 2e-2);
        }
    }
}

// GS rhythm-key parameters: pitch, level, pan and reverb of one key of the kit.
TEST(SoundControllers, RhythmKeyParameters) {
    auto kitNote = [](int msb, int value) {
        testsupport::SineFontOptions kit;
        kit.bank = 128;
        auto synth = makeSynth(testsupport::sineFont(kit).load());
        synth->shortMessage(0xB9, 99, static_cast<std::uint8_t>(msb));
        synth->shortMessage(0xB9, 98, 69);
        synth->shortMessage(0xB9, 6, static_cast<std::uint8_t>(value));
        synth->shortMessage(0x99, 69, 127);
        return render(*synth, frames(0.5));
    };
    const Stereo plain = kitNote(0, 0);
    const auto steady = [](const std::vector<float>& x) {
        return std::span(x).subspan(frames(0.1));
    };
    EXPECT_NEAR(cents(frequencyHz(steady(kitNote(0x18, 66).left)), 441.0), 200.0, 1.0);
    EXPECT_NEAR(db(rms(steady(kitNote(0x1A, 64).left)) / rms(steady(plain.left))),
                -40.0 * std::log10(127.0 / 64.0), 0.1);
    const Stereo left = kitNote(0x1C, 1);
    EXPECT_LT(rms(steady(left.right)), 1e-3 * rms(steady(left.left)));
}

// The SoundFont NRPN selection adds 10 000 to the generator number per LSB 102: a file that
// repeats it past the range of an int must reach no generator (nor, below the table, the
// channel's program and tunings), and the next selection starts afresh.
TEST(SoundControllers, SoundFontNrpnSelectionCannotRunAway) {
    auto synth = makeSynth(testsupport::sineFont().load());
    synth->shortMessage(0xB0, 99, 120);
    for (int i = 0; i < 214'749; ++i) {  // 2 147 490 000 in all
        synth->shortMessage(0xB0, 98, 102);
    }
    for (const std::uint8_t lsb : {8, 17}) {  // cutoff, pan
        synth->shortMessage(0xB0, 98, lsb);
        synth->shortMessage(0xB0, 6, 0);
    }
    synth->shortMessage(0x90, 69, 100);
    const Stereo plain = render(*synth, frames(0.3));
    const auto steady = [](const std::vector<float>& x) {
        return std::span(x).subspan(frames(0.1));
    };
    EXPECT_NEAR(cents(frequencyHz(steady(plain.left)), 441.0), 0.0, 1.0);
    EXPECT_NEAR(rms(steady(plain.left)), rms(steady(plain.right)), 1e-6);  // pan untouched

    // Selected afresh, the pan generator moves hard left.
    synth->shortMessage(0xB0, 99, 120);
    synth->shortMessage(0xB0, 98, 17);
    synth->shortMessage(0xB0, 6, 0);
    synth->shortMessage(0xB0, 38, 0);
    const Stereo left = render(*synth, frames(0.2));
    EXPECT_LT(rms(steady(left.right)), 1e-3 * rms(steady(left.left)));
}

// Exclusive classes act within one preset: a program change between two notes of class 1
// keeps the first sounding.
TEST(ExclusiveClass, ScopedToThePreset) {
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec s;
    s.frames = testsupport::sineFrames(100, 8900);
    s.loopStart = 200;
    s.loopEnd = 8800;
    const int sample = b.addSample(s);
    const int inst = b.addInstrument(
        {"hat",
         {{{testsupport::gen(Gen::SampleModes, 1), testsupport::gen(Gen::ExclusiveClass, 1)},
           {},
           sample}}});
    b.addPreset({"kit a", 0, 0, {{{}, {}, inst}}});
    b.addPreset({"kit b", 0, 1, {{{}, {}, inst}}});
    for (const bool programChange : {false, true}) {
        SCOPED_TRACE(programChange ? "another preset" : "the same preset");
        auto synth = makeSynth(b.load());
        synth->shortMessage(0x90, 60, 100);
        if (programChange) {
            synth->shortMessage(0xC0, 1, 0);
        }
        synth->shortMessage(0x90, 62, 100);
        render(*synth, frames(0.1));
        EXPECT_EQ(synth->activeVoiceCount(), programChange ? 2 : 1);
    }
}

}  // namespace
