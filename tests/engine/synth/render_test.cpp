// Whole-render properties: bit-identical output whatever the block size (also in two stages), notes
// that start on their own frame wherever it falls in a control period, loop continuity, the end of
// unlooped samples and of release and effect tails, and the real banks Debian ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "synth_test_support.h"

namespace {

using engine::sf2::Gen;
using namespace testsupport::synth;

struct Message {
    std::size_t frame;
    std::array<std::uint8_t, 3> bytes;
};

// Plays `messages` at their frames, rendering in blocks of at most `block` frames.
Stereo play(engine::synth::Synthesizer& synth, const std::vector<Message>& messages,
            std::size_t total, std::size_t block) {
    Stereo out{std::vector<float>(total), std::vector<float>(total)};
    std::size_t done = 0, next = 0;
    while (done < total) {
        while (next < messages.size() && messages[next].frame == done) {
            const auto& b = messages[next++].bytes;
            synth.shortMessage(b[0], b[1], b[2]);
        }
        std::size_t frames = std::min(block, total - done);
        if (next < messages.size()) {
            frames = std::min(frames, messages[next].frame - done);
        }
        synth.render(out.left.data() + done, out.right.data() + done, frames);
        done += frames;
    }
    return out;
}

// As play(), in two stages: the voices of each block into one slot while the effects of the
// slot before run on another thread, as offline conversion does.
Stereo playInStages(engine::synth::Synthesizer& synth, const std::vector<Message>& messages,
                    std::size_t total, std::size_t block) {
    Stereo out{std::vector<float>(total), std::vector<float>(total)};
    synth.prepareStages(block);
    std::size_t done = 0, next = 0, effectsDone = 0;
    std::thread effects;
    for (int slot = 0; done < total; slot ^= 1) {
        const std::size_t end = std::min(done + block, total);
        while (done < end) {
            while (next < messages.size() && messages[next].frame == done) {
                const auto& b = messages[next++].bytes;
                synth.shortMessage(b[0], b[1], b[2]);
            }
            std::size_t frames = end - done;
            if (next < messages.size()) {
                frames = std::min(frames, messages[next].frame - done);
            }
            synth.renderVoices(slot, frames);
            done += frames;
        }
        if (effects.joinable()) {
            effects.join();
        }
        effects = std::thread([&synth, &out, &effectsDone, slot] {
            effectsDone += synth.renderEffects(slot, out.left.data() + effectsDone,
                                               out.right.data() + effectsDone);
        });
    }
    effects.join();
    EXPECT_EQ(effectsDone, total);
    return out;
}

// Filter, LFOs, modulation envelope, both effects, notes starting inside control periods,
// controllers and pitch bends while notes sound, and a note after the effects fell silent.
struct BusyScene {
    std::shared_ptr<const engine::sf2::SoundFont> font;
    std::vector<Message> messages;
    std::size_t total;
};

BusyScene busyScene() {
    testsupport::SineFontOptions options;
    options.gens = {testsupport::gen(Gen::InitialFilterFc, 8000),
                    testsupport::gen(Gen::InitialFilterQ, 100),
                    testsupport::gen(Gen::ModEnvToFilterFc, 2400),
                    testsupport::gen(Gen::DecayModEnv, -1200),
                    testsupport::gen(Gen::VibLfoToPitch, 30),
                    testsupport::gen(Gen::ModLfoToVolume, 30),
                    testsupport::gen(Gen::ReverbEffectsSend, 300),
                    testsupport::gen(Gen::ChorusEffectsSend, 300),
                    testsupport::gen(Gen::ReleaseVolEnv, -1200)};
    const auto font = testsupport::sineFont(options).load();
    const std::vector<Message> messages = {
        {0, {0x90, 60, 100}},       {1001, {0x90, 67, 90}},   {1001, {0xB0, 10, 20}},
        {5555, {0xE0, 0x00, 0x50}}, {7000, {0xB0, 7, 70}},    {9999, {0x91, 72, 127}},
        {12345, {0x80, 60, 0}},     {20000, {0xB0, 64, 127}}, {20001, {0x80, 67, 0}},
        {30003, {0xB0, 64, 0}},     {31000, {0x81, 72, 0}},   {60000, {0x90, 64, 100}},
        {70000, {0x80, 64, 0}},
    };
    return {font, messages, 90000};
}

constexpr engine::synth::Interpolation kInterpolations[] = {engine::synth::Interpolation::Cubic,
                                                            engine::synth::Interpolation::Sinc,
                                                            engine::synth::Interpolation::Auto};

const char* nameOf(engine::synth::Interpolation interpolation) {
    switch (interpolation) {
        case engine::synth::Interpolation::Cubic:
            return "cubic";
        case engine::synth::Interpolation::Sinc:
            return "sinc";
        case engine::synth::Interpolation::Auto:
            return "auto";
    }
    return "";
}

TEST(Render, BitIdenticalWhateverTheBlockSize) {
    const auto [font, messages, total] = busyScene();
    for (const engine::synth::Interpolation interpolation : kInterpolations) {
        SCOPED_TRACE(nameOf(interpolation));
        engine::synth::SynthOptions synthOptions;  // reverb and chorus on
        synthOptions.interpolation = interpolation;
        synthOptions.threads = 1;
        auto reference = makeSynth(font, synthOptions);
        const Stereo whole = play(*reference, messages, total, total);
        ASSERT_GT(rms(whole.left), 1e-3);
        for (const std::size_t block : {1u, 7u, 63u, 64u, 65u, 333u, 4096u}) {
            SCOPED_TRACE(block);
            synthOptions.threads = static_cast<int>(block % 4) + 1;  // 1 to 4 rendering threads
            auto synth = makeSynth(font, synthOptions);
            const Stereo split = play(*synth, messages, total, block);
            EXPECT_EQ(std::memcmp(split.left.data(), whole.left.data(), total * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(split.right.data(), whole.right.data(), total * sizeof(float)),
                      0);
            // The same in two stages, the effects of one block beside the voices of the next.
            auto staged = makeSynth(font, synthOptions);
            const Stereo stages = playInStages(*staged, messages, total, block);
            EXPECT_EQ(std::memcmp(stages.left.data(), whole.left.data(), total * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(stages.right.data(), whole.right.data(), total * sizeof(float)),
                      0);
        }
    }
}

// The AVX-512 paths give the AVX2 paths' samples to the bit; the plain code sums the filter
// in another order and may differ in the last bits, never by more. Both interpolations.
TEST(Render, EveryVectorPathGivesTheSameSamples) {
    const auto [font, messages, total] = busyScene();
    for (const engine::synth::Interpolation interpolation : kInterpolations) {
        SCOPED_TRACE(nameOf(interpolation));
        engine::synth::SynthOptions synthOptions;
        synthOptions.interpolation = interpolation;
        synthOptions.threads = 2;
        std::vector<std::pair<engine::synth::VectorLevel, Stereo>> outputs;
        for (const engine::synth::VectorLevel level : kVectorLevels) {
            const VectorLimit limit(level);
            if (limit.available()) {
                auto synth = makeSynth(font, synthOptions);
                outputs.emplace_back(level, play(*synth, messages, total, 1000));
            }
        }
        if (outputs.size() < 2) {
            GTEST_SKIP() << "this processor has no vector path of the engine's";
        }
        const Stereo& plain = outputs.back().second;
        ASSERT_GT(rms(plain.left), 1e-3);
        for (std::size_t i = 0; i + 1 < outputs.size(); ++i) {
            SCOPED_TRACE(levelName(outputs[i].first));
            const Stereo& out = outputs[i].second;
            if (i + 2 < outputs.size()) {
                const Stereo& below = outputs[i + 1].second;
                EXPECT_EQ(std::memcmp(out.left.data(), below.left.data(), total * sizeof(float)),
                          0);
                EXPECT_EQ(std::memcmp(out.right.data(), below.right.data(), total * sizeof(float)),
                          0);
            }
            float worst = 0.0f;
            for (std::size_t n = 0; n < total; ++n) {
                worst = std::max({worst, std::abs(out.left[n] - plain.left[n]),
                                  std::abs(out.right[n] - plain.right[n])});
            }
            EXPECT_LT(worst, 1e-5f);  // a fifth of a 16-bit step
        }
    }
}

// A note starts on its own frame wherever that falls in a control period, whatever blocks and
// threads render it: shifted to its onset it sounds as the same note started on a control point,
// until its release begins at the first control point at or after its note-off; a held note's
// tail then ends as long after that as the other's. The slow attack keeps the envelope's
// control-rate steps well under what a note started a frame late or cut short would change.
TEST(Render, NotesStartOnTheirFrameAnywhereInAControlPeriod) {
    testsupport::SineFontOptions options;
    options.gens = {testsupport::gen(Gen::AttackVolEnv, -3986),    // 0.1 s
                    testsupport::gen(Gen::DecayVolEnv, 0),         // 1 s per 100 dB
                    testsupport::gen(Gen::SustainVolEnv, 200),     // 20 dB down
                    testsupport::gen(Gen::ReleaseVolEnv, -5186)};  // 0.05 s
    const auto font = testsupport::sineFont(options).load();
    constexpr std::size_t kPeriod = engine::synth::Synthesizer::kControlPeriodFrames;
    constexpr std::size_t kBase = 100 * kPeriod;  // a control point
    constexpr std::size_t kHeld = 125 * kPeriod;  // so the reference releases at its note-off
    constexpr std::size_t kTotal = kBase + kHeld + 6000;
    const auto notePlayed = [&](std::size_t on, std::size_t length, std::size_t block) {
        engine::synth::SynthOptions synthOptions = dryOptions();
        synthOptions.threads = static_cast<int>(block % 4) + 1;
        auto synth = makeSynth(font, synthOptions);
        return play(*synth, {{on, {0x90, 69, 127}}, {on + length, {0x80, 69, 0}}}, kTotal, block)
            .left;
    };
    const auto lastSounding = [](const std::vector<float>& x) {
        std::size_t last = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            last = x[i] != 0.0f ? i : last;
        }
        return last;
    };
    const std::vector<float> reference = notePlayed(kBase, kHeld, kTotal);
    const float peak = *std::max_element(reference.begin(), reference.end());
    ASSERT_GT(peak, 0.05f);
    const std::size_t referenceTail = lastSounding(reference) - (kBase + kHeld);
    const std::size_t releaseFrames = frames(0.05);

    // A note-off at the note-on, in its control period, in the next one, and much later.
    for (const std::size_t length : {std::size_t{0}, std::size_t{10}, std::size_t{70}, kHeld}) {
        for (const std::size_t offset : {0u, 1u, 10u, 50u, 63u}) {
            for (const std::size_t block : {kTotal, std::size_t{1}, std::size_t{7}, kPeriod}) {
                SCOPED_TRACE(testing::Message() << "length " << length << ", offset " << offset
                                                << ", blocks of " << block);
                const std::size_t on = kBase + offset;
                const std::size_t release = (on + length + kPeriod - 1) / kPeriod * kPeriod;
                const std::vector<float> out = notePlayed(on, length, block);
                EXPECT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<long>(on),
                                        [](float v) { return v == 0.0f; }));
                // The envelope's steps differ between the two by a little; the sine's phase, seen
                // in each sample's sign even where the attack has barely begun, not at all.
                float largest = 0.0f;
                int outOfPhase = 0;
                for (std::size_t i = 0; i < release - on && i < kHeld; ++i) {
                    largest = std::max(largest, std::abs(out[on + i] - reference[kBase + i]));
                    outOfPhase += out[on + i] * reference[kBase + i] < 0.0f ? 1 : 0;
                }
                EXPECT_LT(largest, 0.005f * peak);
                EXPECT_EQ(outOfPhase, 0);
                const std::size_t last = lastSounding(out);
                EXPECT_LE(last, release + releaseFrames);
                if (length == kHeld) {
                    EXPECT_NEAR(static_cast<double>(last - release),
                                static_cast<double>(referenceTail), 2.0);
                }
            }
        }
    }
}

TEST(Render, LoopIsSeamless) {
    // The sample lasts 0.2 s; two seconds of a held note cross its loop point 20 times.
    auto synth = makeSynth(testsupport::sineFont().load());
    synth->shortMessage(0x90, 69, 127);
    const Stereo out = render(*synth, frames(2.0));
    EXPECT_GT(sinadDb(std::span(out.left).subspan(frames(0.1)), 441.0), 85.0);
    EXPECT_EQ(synth->activeVoiceCount(), 1);
}

TEST(Render, LoopPointsThatCutACycleShowUp) {
    // A control for the seamless loop: a loop end half a cycle off makes a jump each pass.
    testsupport::SineFontOptions options;
    options.gens = {testsupport::gen(Gen::EndloopAddrsOffset, -50)};
    auto synth = makeSynth(testsupport::sineFont(options).load());
    synth->shortMessage(0x90, 69, 127);
    const Stereo out = render(*synth, frames(2.0));
    EXPECT_LT(sinadDb(std::span(out.left).subspan(frames(0.1)), 441.0), 40.0);
}

// A loop of one or two cycles sounds as the same sine looped over 86 cycles: at the pitches
// where the voice renders short loops from an unrolled copy (steps under four samples) and
// one beyond. The frames before the loop are silence, so a tap taken from the wrong side of
// the loop's start or end shows as a spike.
TEST(Render, ShortLoopsSoundAsTheSameSineLoopedLong) {
    testsupport::SineFontOptions options;  // a period of 100 frames, looped from 200 to 8800
    options.silentLeadFrames = 200;
    options.gens = {testsupport::gen(Gen::ReverbEffectsSend, 0),
                    testsupport::gen(Gen::ChorusEffectsSend, 0)};
    engine::synth::SynthOptions synthOptions;
    synthOptions.reverb = false;
    synthOptions.chorus = false;
    auto renderKey = [&](int endLoopOffset, std::uint8_t key) {
        testsupport::SineFontOptions loopOptions = options;
        loopOptions.gens.push_back(testsupport::gen(Gen::EndloopAddrsOffset, endLoopOffset));
        auto synth = makeSynth(testsupport::sineFont(loopOptions).load(), synthOptions);
        synth->shortMessage(0x90, key, 127);
        return render(*synth, frames(1.0));
    };
    for (const std::uint8_t key : {45, 58, 70, 81, 93}) {  // steps of 1/4 to 4 samples
        const Stereo reference = renderKey(0, key);
        ASSERT_GT(rms(reference.left), 0.01);
        for (const int cycles : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "key " << int{key} << ", " << cycles << " cycles");
            const Stereo out = renderKey(cycles * 100 - 8600, key);
            float worst = 0.0f;
            for (std::size_t n = 0; n < out.left.size(); ++n) {
                worst = std::max(worst, std::abs(out.left[n] - reference.left[n]));
            }
            EXPECT_LT(worst, 1e-6f);
        }
    }
}

// After each wrap, the interpolation taps behind the loop start come from the loop's end: the
// frames before the loop are silence here, so a tap taken from them shows as a spike.
TEST(Render, TapsAfterALoopWrapComeFromTheLoopEnd) {
    testsupport::SineFontOptions options;
    options.silentLeadFrames = 200;
    auto synth = makeSynth(testsupport::sineFont(options).load());
    synth->shortMessage(0x90, 70, 127);  // transposed, so taps fall between frames
    const Stereo out = render(*synth, frames(1.0));
    const double hz = 441.0 * std::exp2(1.0 / 12.0);
    EXPECT_LT(largestDeviation(std::span(out.left).subspan(frames(0.1)), hz), 1e-3);
}

// A start offset inside the loop starts the note there; the loop keeps its own start (here a
// whole number of cycles; from the offset it would cut one in half).
TEST(Render, StartInsideTheLoopKeepsTheLoop) {
    testsupport::SineFontOptions options;
    options.gens = {testsupport::gen(Gen::StartAddrsOffset, 250)};
    auto synth = makeSynth(testsupport::sineFont(options).load());
    synth->shortMessage(0x90, 69, 127);
    const Stereo out = render(*synth, frames(2.0));
    EXPECT_GT(sinadDb(std::span(out.left).subspan(frames(0.1)), 441.0), 85.0);
}

// Modulators whose destination is a sample offset act at note start (real banks move the
// start by key): each case renders as the same offset given as a generator, within the
// sample's bounds where it points past them. The first 200 frames are silence and the sample
// ends at 8900 frames, so a start, end or loop offset that is ignored shows.
TEST(Render, ModulatedSampleOffsetsActAtNoteStart) {
    using namespace engine::sf2::source;
    struct Case {
        const char* name;
        Gen offset;
        int amount;
        std::uint16_t source;  // key over 128, or velocity 127 through a switch (1)
        bool loop = false;
    };
    const std::uint16_t key = kKey, loud = kVelocity | kSwitch;
    const Case cases[] = {
        {"start by key", Gen::StartAddrsOffset, 400, key},  // 200 frames at key 64
        {"start", Gen::StartAddrsOffset, 250, loud},
        {"start past the end", Gen::StartAddrsCoarseOffset, 1, loud},
        {"end", Gen::EndAddrsOffset, -4000, loud},
        {"end before the start", Gen::EndAddrsCoarseOffset, -1, loud},
        {"loop start", Gen::StartloopAddrsOffset, 1050, loud, true},  // half a cycle out
        {"loop end", Gen::EndloopAddrsOffset, -50, loud, true},
        {"loop start past the end", Gen::StartloopAddrsCoarseOffset, 1, loud, true},
    };
    auto note = [](bool loop, std::vector<testsupport::GenSpec> gens,
                   std::vector<engine::sf2::Modulator> mods) {
        testsupport::SineFontOptions options;
        options.loop = loop;
        options.silentLeadFrames = 200;
        options.gens = std::move(gens);
        options.mods = std::move(mods);
        auto synth = makeSynth(testsupport::sineFont(options).load());
        synth->shortMessage(0x90, 64, 127);
        return render(*synth, frames(0.5)).left;
    };
    auto difference = [](const std::vector<float>& a, const std::vector<float>& b) {
        std::vector<float> d(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            d[i] = a[i] - b[i];
        }
        return rms(d);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto destination = static_cast<std::uint16_t>(engine::sf2::index(c.offset));
        const int value = c.source == key ? c.amount * 64 / 128 : c.amount;
        const auto modulated =
            note(c.loop, {}, {{c.source, destination, static_cast<std::int16_t>(c.amount), 0, 0}});
        const auto expected = note(c.loop, {testsupport::gen(c.offset, value)}, {});
        EXPECT_LT(difference(modulated, expected), 1e-6);
        EXPECT_GT(difference(note(c.loop, {}, {}), expected), 1e-3);
    }
}

TEST(Render, UnloopedSampleEndsTheVoice) {
    testsupport::SineFontOptions options;
    options.loop = false;
    auto synth = makeSynth(testsupport::sineFont(options).load());
    synth->shortMessage(0x90, 69, 100);
    const Stereo during = render(*synth, frames(0.15));
    EXPECT_EQ(synth->activeVoiceCount(), 1);
    const Stereo after = render(*synth, frames(0.1));  // 8900 frames end at 0.2018 s
    EXPECT_EQ(synth->activeVoiceCount(), 0);
    EXPECT_GT(rms(during.left), 0.01);
    EXPECT_EQ(rms(std::span(after.left).subspan(frames(0.06))), 0.0);
}

TEST(Render, LoopUntilReleaseThenPlayToTheEnd) {
    // Sample mode 3: the note loops while held and runs out after the note-off, even with a
    // release far longer than the rest of the sample.
    testsupport::SineFontOptions options;
    options.gens = {testsupport::gen(Gen::ReleaseVolEnv, 2400),
                    testsupport::gen(Gen::SampleModes, 3)};
    testsupport::SoundFontBuilder b = testsupport::sineFont(options);
    auto synth = makeSynth(b.load());
    synth->shortMessage(0x90, 69, 100);
    render(*synth, frames(1.0));
    EXPECT_EQ(synth->activeVoiceCount(), 1);
    synth->shortMessage(0x80, 69, 0);
    render(*synth, frames(0.3));
    EXPECT_EQ(synth->activeVoiceCount(), 0);
}

TEST(Render, AudibleUntilTheEffectTailsDie) {
    engine::synth::SynthOptions options;  // reverb on
    auto synth = makeSynth(testsupport::sineFont().load(), options);
    EXPECT_FALSE(synth->isAudible());
    synth->shortMessage(0xB0, 91, 127);
    synth->shortMessage(0x90, 69, 127);
    render(*synth, frames(0.3));
    synth->shortMessage(0x80, 69, 0);
    render(*synth, frames(0.1));
    ASSERT_EQ(synth->activeVoiceCount(), 0);
    EXPECT_TRUE(synth->isAudible());  // the reverb still rings
    double seconds = 0;
    while (synth->isAudible() && seconds < 30) {
        render(*synth, 441);
        seconds += 0.01;
    }
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 10.0);
    const Stereo after = render(*synth, frames(0.1));
    EXPECT_LT(*std::max_element(after.left.begin(), after.left.end()), 1e-4f);
}

// A note held at volume 0 keeps its place in the sample: when the volume returns, it plays on
// exactly as a note that was never silenced.
TEST(Render, SilencedNoteResumesInPlace) {
    auto play = [](bool silenced) {
        testsupport::SineFontOptions options;
        options.periodFrames = 100.5;  // not a whole number of frames per cycle
        auto synth = makeSynth(testsupport::sineFont(options).load());
        synth->shortMessage(0xB0, 7, silenced ? 0 : 127);
        synth->shortMessage(0x90, 70, 127);
        render(*synth, frames(1.0));
        EXPECT_EQ(synth->activeVoiceCount(), 1);
        synth->shortMessage(0xB0, 7, 127);
        return render(*synth, frames(0.2));
    };
    const Stereo silenced = play(true);
    const Stereo reference = play(false);
    const auto after = [](const Stereo& s) { return std::span(s.left).subspan(256); };
    float largest = 0;
    for (std::size_t i = 0; i < after(reference).size(); ++i) {
        largest = std::max(largest, std::abs(after(silenced)[i] - after(reference)[i]));
    }
    EXPECT_LT(largest, 1e-5f);
    EXPECT_GT(rms(after(reference)), 0.05);
}

// Controller 93 at its top makes the chorus plainly heard: the detuned copy beats against the
// dry sine, swinging its level by several dB over a sweep.
TEST(Render, FullChorusSendIsClearlyAudible) {
    engine::synth::SynthOptions options = dryOptions();
    options.chorus = true;
    auto synth = makeSynth(testsupport::sineFont().load(), options);
    synth->shortMessage(0xB0, 93, 127);
    synth->shortMessage(0x90, 69, 127);
    const Stereo out = render(*synth, frames(3.0));
    const auto levels = envelope(std::span(out.left).subspan(frames(0.1)), 441);
    const auto [lowest, highest] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_GT(db(*highest / *lowest), 5.0);
}

// Debian's General MIDI banks: presets found, a piano note and a drum note sound.
void smoke(const char* path) {
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " not installed";
    }
    engine::synth::SynthOptions options;
    auto synth = makeSynth(engine::sf2::SoundFont::open(path), options);
    synth->shortMessage(0x90, 60, 100);
    synth->shortMessage(0x99, 36, 100);
    synth->shortMessage(0x99, 42, 100);
    EXPECT_GE(synth->activeVoiceCount(), 3);
    const Stereo out = render(*synth, frames(0.5));
    EXPECT_GT(rms(out.left), 1e-3);
    EXPECT_GT(rms(out.right), 1e-3);
    const float peak = std::max(*std::max_element(out.left.begin(), out.left.end()),
                                -*std::min_element(out.left.begin(), out.left.end()));
    EXPECT_LT(peak, 1.0f);
}

TEST(RealBanks, CsoundGeneralMidiPlays) {
    smoke("/usr/share/sounds/sf2/sf_GMbank.sf2");
}

TEST(RealBanks, FluidR3MonoSf3Plays) {
    smoke("/usr/share/sounds/sf3/FluidR3Mono_GM.sf3");
}

}  // namespace
