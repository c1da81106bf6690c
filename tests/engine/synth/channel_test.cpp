// Channel behaviour on small banks: velocity and volume curves, pan, stereo pairs, the drum
// channel and preset fallback, exclusive class, pedals, polyphony and voice stealing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "synth_test_support.h"

namespace {

using engine::sf2::Gen;
using namespace testsupport::synth;

// Level of a held key-69 note after `setup` messages, in dB relative to full velocity and
// full controllers.
double levelDb(int velocity, std::vector<std::array<std::uint8_t, 3>> setup) {
    auto measure = [](int vel, const std::vector<std::array<std::uint8_t, 3>>& messages) {
        auto synth = makeSynth(testsupport::sineFont().load());
        for (const auto& m : messages) {
            synth->shortMessage(m[0], m[1], m[2]);
        }
        synth->shortMessage(0x90, 69, static_cast<std::uint8_t>(vel));
        const Stereo out = render(*synth, frames(0.3));
        return rms(std::span(out.left).subspan(frames(0.1)));
    };
    const double reference = measure(127, {{0xB0, 7, 127}, {0xB0, 11, 127}});
    return db(measure(velocity, setup) / reference);
}

struct CurveCase {
    const char* name;
    int velocity;
    std::vector<std::array<std::uint8_t, 3>> setup;
    double expectedDb;
};

void PrintTo(const CurveCase& c, std::ostream* os) {
    *os << c.name;
}

class Curves : public testing::TestWithParam<CurveCase> {};

// SoundFont 2.04 default modulators: velocity, CC7 and CC11 each attenuate by 40 log10(v/128)
// dB (the concave curve over 960 cB).
TEST_P(Curves, FollowTheConcaveLaw) {
    EXPECT_NEAR(levelDb(GetParam().velocity, GetParam().setup), GetParam().expectedDb, 0.2);
}

double law(double v) {
    return 40.0 * std::log10(v / 127.0);
}

const CurveCase kCurveCases[] = {
    {"FullVelocity", 127, {{0xB0, 7, 127}, {0xB0, 11, 127}}, 0.0},
    {"HalfVelocity", 64, {{0xB0, 7, 127}, {0xB0, 11, 127}}, law(64)},
    {"LowVelocity", 16, {{0xB0, 7, 127}, {0xB0, 11, 127}}, law(16)},
    {"DefaultVolume100", 127, {{0xB0, 11, 127}}, law(100)},
    {"HalfVolume", 127, {{0xB0, 7, 64}, {0xB0, 11, 127}}, law(64)},
    {"HalfExpression", 127, {{0xB0, 7, 127}, {0xB0, 11, 64}}, law(64)},
    {"VelocityAndVolume", 64, {{0xB0, 7, 64}, {0xB0, 11, 127}}, 2 * law(64)},
};

INSTANTIATE_TEST_SUITE_P(Synth, Curves, testing::ValuesIn(kCurveCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A zone's initialAttenuation applies at 40 % by default, as banks were voiced, and in full
// when asked; the velocity and volume curves stay as they are either way.
TEST(Channel, AttenuationScale) {
    struct Case {
        float scale;
        int attenuation;
        int velocity;
        double expectedDb;
    };
    const Case cases[] = {
        {engine::synth::SynthOptions::kVoicedAttenuationScale, 200, 127, -8.0},
        {engine::synth::SynthOptions::kVoicedAttenuationScale, 200, 64, -8.0 + law(64)},
        {1.0f, 200, 127, -20.0},
        {1.0f, 200, 64, -20.0 + law(64)},
    };
    auto level = [](float scale, int attenuation, int velocity) {
        testsupport::SineFontOptions font;
        font.gens = {testsupport::gen(Gen::InitialAttenuation, attenuation)};
        engine::synth::SynthOptions options = dryOptions();
        options.attenuationScale = scale;
        auto synth = makeSynth(testsupport::sineFont(font).load(), options);
        synth->shortMessage(0xB0, 7, 127);
        synth->shortMessage(0x90, 69, static_cast<std::uint8_t>(velocity));
        const Stereo out = render(*synth, frames(0.3));
        return rms(std::span(out.left).subspan(frames(0.1)));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.velocity);
        EXPECT_NEAR(db(level(c.scale, c.attenuation, c.velocity) / level(c.scale, 0, 127)),
                    c.expectedDb, 0.2);
    }
}

// The default velocity-to-cutoff modulator darkens soft notes, unless the bank switches it off
// with a modulator of the same source and destination and amount 0 (whatever its amount
// source, as common banks write it).
TEST(Channel, BankCanSwitchOffTheVelocityToCutoffDefault) {
    using namespace engine::sf2::source;
    const auto cutoff = static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc));
    struct Case {
        const char* name;
        std::vector<engine::sf2::Modulator> mods;
        bool darkened;
    };
    const Case cases[] = {
        {"default kept", {}, true},
        {"switched off, amount source differs",
         {{kVelocity | kNegative, cutoff, 0, kVelocity | kNegative | kSwitch, 0}},
         false},
        {"switched off, identical", {{kVelocity | kNegative, cutoff, 0, kNone, 0}}, false},
        {"another source with amount 0", {{kCc | 1, cutoff, 0, kNone, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SineFontOptions font;
        font.gens = {testsupport::gen(Gen::InitialFilterFc, 9000)};  // about 1.5 kHz
        font.mods = c.mods;
        auto level = [&](int velocity) {
            auto synth = makeSynth(testsupport::sineFont(font).load());
            synth->shortMessage(0xB0, 7, 127);
            synth->shortMessage(0x90, 81, static_cast<std::uint8_t>(velocity));  // 882 Hz
            const Stereo out = render(*synth, frames(0.3));
            return rms(std::span(out.left).subspan(frames(0.1)));
        };
        const double softDb = db(level(20) / level(127));
        if (c.darkened) {
            EXPECT_LT(softDb, law(20) - 6.0);
        } else {
            EXPECT_NEAR(softDb, law(20), 0.2);
        }
    }
}

// The SoundFont curves take velocity 127 as their top: there the default velocity modulators
// leave the zone's cutoff and attenuation as they are (read over 128, the cutoff would drop
// 18.75 cents and the level 1.3 cB).
TEST(Channel, FullVelocityLeavesTheZoneAsItIs) {
    using namespace engine::sf2::source;
    auto note = [](std::vector<engine::sf2::Modulator> mods) {
        testsupport::SineFontOptions font;
        font.gens = {testsupport::gen(Gen::InitialFilterFc, 9000)};  // about 1.5 kHz
        font.mods = std::move(mods);
        auto synth = makeSynth(testsupport::sineFont(font).load());
        synth->shortMessage(0xB0, 7, 127);
        synth->shortMessage(0x90, 81, 127);  // 882 Hz
        return render(*synth, frames(0.3)).left;
    };
    const auto attenuation =
        static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialAttenuation));
    const auto cutoff = static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc));
    const auto withDefaults = note({});
    const auto withoutVelocity = note({{kVelocity | kNegative | kConcave, attenuation, 0, 0, 0},
                                       {kVelocity | kNegative, cutoff, 0, 0, 0}});
    float worst = 0.0f;
    for (std::size_t i = 0; i < withDefaults.size(); ++i) {
        worst = std::max(worst, std::abs(withDefaults[i] - withoutVelocity[i]));
    }
    EXPECT_LT(worst, 1e-6f);
}

TEST(Channel, VolumeChangeReachesASoundingNote) {
    auto synth = makeSynth(testsupport::sineFont().load());
    synth->shortMessage(0x90, 69, 127);
    const Stereo before = render(*synth, frames(0.2));
    synth->shortMessage(0xB0, 7, 50);
    render(*synth, frames(0.05));
    const Stereo after = render(*synth, frames(0.1));
    EXPECT_NEAR(db(rms(after.left) / rms(std::span(before.left).subspan(frames(0.1)))),
                law(50) - law(100), 0.2);
}

TEST(Channel, PanLaw) {
    struct Case {
        int cc10;
        double leftMinusRightDb;  // NaN: checked by bounds below
    };
    auto levels = [](int cc10) {
        auto synth = makeSynth(testsupport::sineFont().load());
        synth->shortMessage(0xB0, 10, static_cast<std::uint8_t>(cc10));
        synth->shortMessage(0x90, 69, 100);
        const Stereo out = render(*synth, frames(0.2));
        return std::pair(rms(std::span(out.left).subspan(frames(0.1))),
                         rms(std::span(out.right).subspan(frames(0.1))));
    };
    const auto [centreL, centreR] = levels(64);
    EXPECT_NEAR(db(centreL / centreR), 0.0, 0.01);
    const auto [hardL, hardR] = levels(0);
    EXPECT_LT(hardR / hardL, 1e-3);
    // Equal power: the hard-left side carries the centre's total power.
    EXPECT_NEAR(hardL * hardL, centreL * centreL + centreR * centreR, 1e-3 * hardL * hardL);
    const auto [rightL, rightR] = levels(127);
    EXPECT_LT(db(rightL / rightR), -30.0);
    const auto [quarterL, quarterR] = levels(32);
    EXPECT_GT(quarterL, quarterR * 2);
    EXPECT_GT(quarterR, 0.1 * quarterL);
}

enum class Links { Valid, ToSampleZero, OutOfRange };

// A bank whose sample 0 is a mono 4410 Hz "gunshot" that no zone of the stereo instrument
// names, then a left and a right sample, 441 Hz and 882 Hz, whose links are `links`. The
// left zone is tuned up by `leftFineTune` cents.
testsupport::SoundFontBuilder stereoBank(Links links, bool bothZones, int leftFineTune = 0) {
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec gunshot;
    gunshot.name = "gunshot";
    gunshot.frames = testsupport::sineFrames(10, 8900);
    gunshot.loopStart = 200;
    gunshot.loopEnd = 8800;
    b.addSample(gunshot);
    testsupport::SampleSpec left = gunshot;
    left.name = "left";
    left.frames = testsupport::sineFrames(100, 8900);
    left.originalKey = 69;
    left.type = engine::sf2::sample_type::kLeft;
    testsupport::SampleSpec right = left;
    right.name = "right";
    right.frames = testsupport::sineFrames(50, 8900);
    right.type = engine::sf2::sample_type::kRight;
    switch (links) {
        case Links::Valid:
            left.link = 2;
            right.link = 1;
            break;
        case Links::ToSampleZero:
            left.link = right.link = 0;
            break;
        case Links::OutOfRange:
            left.link = right.link = 999;
            break;
    }
    b.addSample(left);
    b.addSample(right);
    std::vector<testsupport::ZoneSpec> zones = {
        {{testsupport::gen(Gen::Pan, -500), testsupport::gen(Gen::SampleModes, 1),
          testsupport::gen(Gen::FineTune, leftFineTune)},
         {},
         1}};
    if (bothZones) {
        zones.push_back(
            {{testsupport::gen(Gen::Pan, 500), testsupport::gen(Gen::SampleModes, 1)}, {}, 2});
    }
    const int inst = b.addInstrument({"stereo", zones});
    b.addPreset({"stereo", 0, 0, {{{}, {}, inst}}});
    return b;
}

// A voice plays only the sample its zone names, whatever the links say: two zones give two
// voices, each half on its own side, and never the sample a link points at.
TEST(StereoPairs, EachZonePlaysItsOwnSampleWhateverTheLinks) {
    struct Case {
        const char* name;
        Links links;
        bool bothZones;
    };
    const Case cases[] = {
        {"valid links", Links::Valid, true},
        {"links to sample 0", Links::ToSampleZero, true},
        {"links out of range", Links::OutOfRange, true},
        {"one zone naming the left half", Links::Valid, false},
        {"one zone, link to sample 0", Links::ToSampleZero, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = makeSynth(stereoBank(c.links, c.bothZones).load());
        synth->shortMessage(0x90, 69, 100);
        EXPECT_EQ(synth->activeVoiceCount(), c.bothZones ? 2 : 1);
        const Stereo out = render(*synth, frames(0.5));
        // 17600 frames: whole cycles of all three tones, so none leaks into another's bin.
        const auto left = std::span(out.left).subspan(frames(0.1), 17600);
        const auto right = std::span(out.right).subspan(frames(0.1), 17600);
        EXPECT_NEAR(cents(frequencyHz(left), 441.0), 0.0, 1.0);
        EXPECT_LT(amplitudeAt(left, 882.0), 1e-3 * amplitudeAt(left, 441.0));
        for (const auto side : {left, right}) {
            EXPECT_LT(amplitudeAt(side, 4410.0), 1e-4);
        }
        if (c.bothZones) {
            EXPECT_NEAR(cents(frequencyHz(right), 882.0), 0.0, 1.0);
            EXPECT_LT(amplitudeAt(right, 441.0), 1e-3 * amplitudeAt(right, 882.0));
            // Both halves start on the same frame: the right sine is exactly twice the left.
            EXPECT_NEAR(amplitudeAt(left, 441.0), amplitudeAt(right, 882.0), 1e-3);
        } else {
            EXPECT_LT(rms(right), 1e-4);
        }
    }
}

// A valid pair plays in step at the right half's pitch; halves of a broken pair keep their own.
TEST(StereoPairs, ValidPairTakesThePitchOfTheRightHalf) {
    for (const Links links : {Links::Valid, Links::ToSampleZero}) {
        const bool valid = links == Links::Valid;
        SCOPED_TRACE(valid ? "valid links" : "links to sample 0");
        auto synth = makeSynth(stereoBank(links, true, 50).load());
        synth->shortMessage(0x90, 69, 100);
        const Stereo out = render(*synth, frames(0.5));
        const auto left = std::span(out.left).subspan(frames(0.1));
        EXPECT_NEAR(cents(frequencyHz(left), 441.0), valid ? 0.0 : 50.0, 1.0);
    }
}

// A melodic bank at 441 Hz (0:0, 0:1), a drum kit at 882 Hz (128:0) and one at 1764 Hz (128:16).
testsupport::SoundFontBuilder drumBank() {
    testsupport::SoundFontBuilder b;
    auto sine = [&](double period) {
        testsupport::SampleSpec s;
        s.frames = testsupport::sineFrames(period, 8900);
        s.loopStart = 200;
        s.loopEnd = 8800;
        s.originalKey = 69;
        const int sample = b.addSample(s);
        return b.addInstrument(
            {"sine",
             {{{testsupport::gen(Gen::SampleModes, 1), testsupport::gen(Gen::ScaleTuning, 0)},
               {},
               sample}}});
    };
    const int melodic = sine(100), kit = sine(50), other = sine(25);
    b.addPreset({"melodic", 0, 0, {{{}, {}, melodic}}});
    b.addPreset({"melodic1", 0, 1, {{{}, {}, melodic}}});
    b.addPreset({"standard", 128, 0, {{{}, {}, kit}}});
    b.addPreset({"room", 128, 16, {{{}, {}, other}}});
    return b;
}

double playedHz(engine::synth::Synthesizer& synth, int channel) {
    synth.shortMessage(static_cast<std::uint8_t>(0x90 | channel), 40, 100);
    const Stereo out = render(synth, frames(0.3));
    synth.shortMessage(static_cast<std::uint8_t>(0xB0 | channel), 120, 0);
    render(synth, frames(0.1));
    return frequencyHz(std::span(out.left).subspan(frames(0.05)));
}

TEST(Presets, DrumChannelKitsAndFallbacks) {
    auto synth = makeSynth(drumBank().load());
    const auto sysEx = [&](std::vector<std::uint8_t> bytes) { synth->sysEx(bytes); };
    EXPECT_NEAR(playedHz(*synth, 0), 441.0, 1.0);
    EXPECT_NEAR(playedHz(*synth, 9), 882.0, 1.0);  // channel 10: the standard kit
    synth->shortMessage(0xC9, 16, 0);
    EXPECT_NEAR(playedHz(*synth, 9), 1764.0, 2.0);
    synth->shortMessage(0xC9, 40, 0);  // no kit 40: the standard kit
    EXPECT_NEAR(playedHz(*synth, 9), 882.0, 1.0);
    synth->shortMessage(0xB2, 0, 5);  // no bank 5: bank 0, same program
    synth->shortMessage(0xC2, 1, 0);
    EXPECT_NEAR(playedHz(*synth, 2), 441.0, 1.0);
    synth->shortMessage(0xC3, 77, 0);  // no program 77 anywhere: silence
    EXPECT_EQ(playedHz(*synth, 3), 0.0);
    // GS: part 2 (channel 1) becomes a drum part, until a GS reset.
    sysEx({0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x18, 0xF7});
    EXPECT_NEAR(playedHz(*synth, 1), 882.0, 1.0);
    sysEx({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    EXPECT_NEAR(playedHz(*synth, 1), 441.0, 1.0);
    // A General MIDI reset restores program 0 on every channel.
    synth->shortMessage(0xC9, 16, 0);
    sysEx({0x7E, 0x7F, 0x09, 0x01, 0xF7});
    EXPECT_NEAR(playedHz(*synth, 9), 882.0, 1.0);
    // XG: bank 127 makes any channel a drum channel.
    sysEx({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
    synth->shortMessage(0xB4, 0, 127);
    synth->shortMessage(0xC4, 0, 0);
    EXPECT_NEAR(playedHz(*synth, 4), 882.0, 1.0);
}

TEST(Voices, ExclusiveClassEndsTheOtherNote) {
    for (const int exclusiveClass : {0, 1}) {
        SCOPED_TRACE(exclusiveClass);
        testsupport::SineFontOptions options;
        options.gens = {testsupport::gen(Gen::ExclusiveClass, exclusiveClass)};
        auto synth = makeSynth(testsupport::sineFont(options).load());
        synth->shortMessage(0x90, 60, 100);
        render(*synth, frames(0.1));
        synth->shortMessage(0x90, 62, 100);
        render(*synth, frames(0.02));
        EXPECT_EQ(synth->activeVoiceCount(), exclusiveClass == 0 ? 2 : 1);
        // Another channel is never touched.
        synth->shortMessage(0x91, 64, 100);
        render(*synth, frames(0.02));
        EXPECT_EQ(synth->activeVoiceCount(), exclusiveClass == 0 ? 3 : 2);
    }
}

TEST(Voices, SustainAndSostenutoHoldReleasedKeys) {
    auto synth = makeSynth(testsupport::sineFont().load());
    synth->shortMessage(0x90, 60, 100);
    synth->shortMessage(0xB0, 66, 127);  // sostenuto catches key 60 only
    synth->shortMessage(0x90, 64, 100);
    synth->shortMessage(0x80, 60, 0);
    synth->shortMessage(0x80, 64, 0);
    render(*synth, frames(0.1));
    EXPECT_EQ(synth->activeVoiceCount(), 1);
    synth->shortMessage(0xB0, 64, 127);  // sustain
    synth->shortMessage(0x90, 67, 100);
    synth->shortMessage(0x80, 67, 0);
    render(*synth, frames(0.5));
    EXPECT_EQ(synth->activeVoiceCount(), 2);
    synth->shortMessage(0xB0, 66, 0);  // key 60 is still held by the sustain pedal
    render(*synth, frames(0.1));
    EXPECT_EQ(synth->activeVoiceCount(), 2);
    synth->shortMessage(0xB0, 64, 0);
    render(*synth, frames(0.1));
    EXPECT_EQ(synth->activeVoiceCount(), 0);
}

// Controller messages against the voices left half a second later: Reset All Controllers
// lifts the pedals and so releases what they held; All Notes Off leaves sustained notes to the
// pedal; All Sound Off ends everything.
TEST(Voices, ControllerSequences) {
    using Messages = std::vector<std::array<std::uint8_t, 3>>;
    struct Case {
        const char* name;
        Messages messages;
        int voicesLeft;
    };
    const Case cases[] = {
        {"reset with sustain down",
         {{0xB0, 64, 127}, {0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 121, 0}},
         0},
        {"reset with sostenuto down",
         {{0x90, 60, 100}, {0xB0, 66, 127}, {0x80, 60, 0}, {0xB0, 121, 0}},
         0},
        {"reset while the key is held", {{0xB0, 64, 127}, {0x90, 60, 100}, {0xB0, 121, 0}}, 1},
        {"all notes off with sustain down", {{0xB0, 64, 127}, {0x90, 60, 100}, {0xB0, 123, 0}}, 1},
        {"all sound off with sustain down", {{0xB0, 64, 127}, {0x90, 60, 100}, {0xB0, 120, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = makeSynth(testsupport::sineFont().load());
        for (const auto& m : c.messages) {
            synth->shortMessage(m[0], m[1], m[2]);
        }
        render(*synth, frames(0.5));
        EXPECT_EQ(synth->activeVoiceCount(), c.voicesLeft);
    }
}

TEST(Voices, StealingTakesTheQuietestVoice) {
    engine::synth::SynthOptions options = dryOptions();
    options.polyphony = 2;
    auto synth = makeSynth(testsupport::sineFont().load(), options);
    synth->shortMessage(0x90, 69, 127);  // loud 441 Hz
    synth->shortMessage(0x90, 81, 10);   // quiet 882 Hz
    render(*synth, frames(0.05));
    synth->shortMessage(0x90, 57, 100);  // 220.5 Hz needs a voice
    const Stereo out = render(*synth, frames(0.3));
    EXPECT_EQ(synth->activeVoiceCount(), 2);
    const auto steady = std::span(out.left).subspan(frames(0.1), 8800);  // whole cycles
    EXPECT_GT(amplitudeAt(steady, 441.0), 0.01);
    EXPECT_GT(amplitudeAt(steady, 220.5), 0.01);
    EXPECT_LT(amplitudeAt(steady, 882.0), 1e-4);
}

// A storm of notes takes the polyphony and the slots where stolen voices fade out, never more;
// the faded ones end and the last notes go on sounding. Notes past the slots in one control
// period are not started at all (each would only cut another), and are counted; the next
// period plays notes again.
TEST(Voices, AStormOfNotesStaysInItsSlots) {
    engine::synth::SynthOptions options = dryOptions();
    options.polyphony = 2;
    const int slots = options.polyphony + 16;
    auto synth = makeSynth(testsupport::sineFont().load(), options);
    for (int key = 30; key < 30 + 3 * slots; ++key) {
        synth->shortMessage(0x90, static_cast<std::uint8_t>(key), 100);
    }
    EXPECT_EQ(synth->droppedNotes(), 2u * slots);
    render(*synth, 64);
    EXPECT_EQ(synth->activeVoiceCount(), slots);
    render(*synth, frames(0.2));
    EXPECT_EQ(synth->activeVoiceCount(), options.polyphony);
    synth->shortMessage(0x90, 100, 100);
    render(*synth, frames(0.2));
    EXPECT_EQ(synth->droppedNotes(), 2u * slots);
    EXPECT_EQ(synth->activeVoiceCount(), options.polyphony);
}

// A stolen voice fades out instead of stopping dead: no step in the output larger than the
// loud sine's own slope allows.
TEST(Voices, StealingDoesNotClick) {
    engine::synth::SynthOptions options = dryOptions();
    options.polyphony = 1;
    testsupport::SineFontOptions slowAttack;
    slowAttack.gens = {
        testsupport::gen(Gen::AttackVolEnv, -2400)};  // the new note enters in 250 ms
    auto synth = makeSynth(testsupport::sineFont(slowAttack).load(), options);
    synth->shortMessage(0x90, 69, 127);
    const Stereo before = render(*synth, frames(0.5));
    synth->shortMessage(0x90, 57, 127);
    const Stereo after = render(*synth, frames(0.05));
    const float peak = *std::max_element(before.left.begin(), before.left.end());
    // A 441 Hz sine moves at most 2 pi 441 / 44100 of its peak per sample.
    const float slope = peak * 0.063f;
    float previous = before.left.back();
    float largestStep = 0;
    for (const float x : after.left) {
        largestStep = std::max(largestStep, std::abs(x - previous));
        previous = x;
    }
    EXPECT_LT(largestStep, 1.2f * slope);
    EXPECT_EQ(synth->activeVoiceCount(), 1);
}

TEST(Voices, AllNotesOffAndAllSoundOff) {
    auto synth = makeSynth(testsupport::sineFont().load());
    synth->shortMessage(0x90, 60, 100);
    synth->shortMessage(0x90, 64, 100);
    synth->shortMessage(0xB0, 123, 0);
    render(*synth, frames(0.1));
    EXPECT_EQ(synth->activeVoiceCount(), 0);
    synth->shortMessage(0x90, 60, 100);
    synth->shortMessage(0xB0, 120, 0);
    render(*synth, frames(0.02));
    EXPECT_EQ(synth->activeVoiceCount(), 0);
}

}  // namespace
