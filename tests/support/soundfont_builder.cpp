/*
 * Assembles a SoundFont 2 bank as one byte vector, from the innermost records outwards.
 * Little-endian writers fill flat tables, each table is wrapped with an id and a size, and build
 * joins them into a RIFF file. Samples, instruments and presets refer to one another by the index
 * their add call returned, so a bank is described bottom up: sample, instrument, then preset.
 * Writing to disk and loading into the engine both start from a fresh build, and sineFont fills a
 * builder with a ready one-sine bank.
 */
#include "soundfont_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void putId(Bytes& out, const char* id) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(id[i]));
    }
}

// The field is 20 bytes whatever the name: at most 19 characters are copied into a zeroed array,
// which leaves the last byte as terminator.
void putName(Bytes& out, const std::string& name) {
    char field[20] = {};
    std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), 19));
    out.insert(out.end(), field, field + 20);
}

Bytes chunk(const char* id, const Bytes& body) {
    Bytes out;
    putId(out, id);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // RIFF chunks start on even offsets, so an odd body gets a zero byte that the size field does
    // not count: a body of 9 bytes is stored with size 9 and takes 18 bytes in all.
    if ((body.size() & 1) != 0) {
        out.push_back(0);
    }
    return out;
}

Bytes list(const char* type, const std::vector<Bytes>& chunks) {
    Bytes body;
    putId(body, type);
    for (const Bytes& c : chunks) {
        body.insert(body.end(), c.begin(), c.end());
    }
    return chunk("LIST", body);
}

void putModulator(Bytes& out, const engine::sf2::Modulator& m) {
    put16(out, m.source);
    put16(out, m.destination);
    put16(out, static_cast<std::uint16_t>(m.amount));
    put16(out, m.amountSource);
    put16(out, m.transform);
}

// Writes the bag, modulator and generator tables of a list of zone lists; `linkOper` closes
// each zone that has a link. Returns the first bag of each owner in `firstBags`.
void putZones(const std::vector<std::vector<ZoneSpec>>& owners, std::uint16_t linkOper, Bytes& bags,
              Bytes& mods, Bytes& gens, std::vector<unsigned>& firstBags) {
    unsigned bag = 0, genCount = 0, modCount = 0;
    for (const auto& zones : owners) {
        // An owner's zones run from its own first bag to the next owner's. Owners with two, no and
        // one zones give 0, 2, 2, and the push after the loop adds 3, so that the last owner has
        // an end too.
        firstBags.push_back(bag);
        for (const ZoneSpec& zone : zones) {
            // A bag holds the counts reached before its zone's entries are added, which are the
            // indexes of its first generator and modulator.
            put16(bags, genCount);
            put16(bags, modCount);
            ++bag;
            for (const GenSpec& g : zone.gens) {
                put16(gens, g.oper);
                put16(gens, g.amount);
                ++genCount;
            }
            // The link goes after the zone's other generators because readers ignore whatever
            // follows a SampleId or Instrument generator.
            if (zone.link >= 0) {
                put16(gens, linkOper);
                put16(gens, static_cast<unsigned>(zone.link));
                ++genCount;
            }
            for (const auto& m : zone.mods) {
                putModulator(mods, m);
                ++modCount;
            }
        }
    }
    firstBags.push_back(bag);
    put16(bags, genCount);  // terminal bag
    put16(bags, modCount);
    put32(gens, 0);          // terminal generator
    putModulator(mods, {});  // terminal modulator
}

}  // namespace

// The amount passes through int16_t so that negative values keep their two's complement bits: -100
// becomes 0xFF9C.
GenSpec gen(engine::sf2::Gen which, int amount) {
    return {static_cast<std::uint16_t>(engine::sf2::index(which)),
            static_cast<std::uint16_t>(static_cast<std::int16_t>(amount))};
}

// Both ends share one word, low key in the low byte: 36 to 60 gives 0x3C24. Each end must fit in
// its own byte.
GenSpec keyRange(int lo, int hi) {
    return {static_cast<std::uint16_t>(engine::sf2::index(engine::sf2::Gen::KeyRange)),
            static_cast<std::uint16_t>(lo | (hi << 8))};
}

GenSpec velRange(int lo, int hi) {
    return {static_cast<std::uint16_t>(engine::sf2::index(engine::sf2::Gen::VelRange)),
            static_cast<std::uint16_t>(lo | (hi << 8))};
}

int SoundFontBuilder::addSample(SampleSpec sample) {
    m_samples.push_back(std::move(sample));
    return static_cast<int>(m_samples.size() - 1);
}

int SoundFontBuilder::addInstrument(InstrumentSpec instrument) {
    m_instruments.push_back(std::move(instrument));
    return static_cast<int>(m_instruments.size() - 1);
}

int SoundFontBuilder::addPreset(PresetSpec preset) {
    m_presets.push_back(std::move(preset));
    return static_cast<int>(m_presets.size() - 1);
}

std::vector<std::uint8_t> SoundFontBuilder::build() const {
    // Sample data: each sample followed by 46 zero frames (SoundFont 2.04, section 6.1).
    Bytes smpl, sm24, shdr;
    bool anyLsb = false;
    for (const SampleSpec& s : m_samples) {
        anyLsb = anyLsb || !s.lsb24.empty();
    }
    for (std::size_t i = 0; i < m_samples.size(); ++i) {
        const SampleSpec& s = m_samples[i];
        // Positions count 16-bit frames from the start of smpl, not bytes, hence the halving.
        // After one sample of 8900 frames and its padding, the next starts at 8946, and its loop
        // start of 200 is written as 9146.
        const auto start = static_cast<std::uint32_t>(smpl.size() / 2);
        for (std::size_t f = 0; f < s.frames.size(); ++f) {
            put16(smpl, static_cast<std::uint16_t>(s.frames[f]));
            // sm24 grows by one byte per frame, padding included, even for samples without low
            // bytes: one frame index serves both chunks, so they must stay aligned.
            sm24.push_back(f < s.lsb24.size() ? s.lsb24[f] : 0);
        }
        for (int pad = 0; pad < 46; ++pad) {
            put16(smpl, 0);
            sm24.push_back(0);
        }
        const auto end = static_cast<std::uint32_t>(start + s.frames.size());
        putName(shdr, s.name);
        put32(shdr, start);
        put32(shdr, end);
        put32(shdr, start + s.loopStart);
        put32(shdr, start + s.loopEnd);
        put32(shdr, s.sampleRateHz);
        shdr.push_back(s.originalKey);
        shdr.push_back(static_cast<std::uint8_t>(s.correctionCents));
        put16(shdr, s.link >= 0 ? static_cast<unsigned>(s.link) : 0);
        put16(shdr, s.type);
    }
    putName(shdr, "EOS");
    shdr.insert(shdr.end(), 26, 0);

    std::vector<std::vector<ZoneSpec>> instZones, presetZones;
    for (const auto& inst : m_instruments) {
        instZones.push_back(inst.zones);
    }
    for (const auto& preset : m_presets) {
        presetZones.push_back(preset.zones);
    }
    Bytes ibag, imod, igen, pbag, pmod, pgen, inst, phdr;
    std::vector<unsigned> instBags, presetBags;
    putZones(instZones, engine::sf2::index(engine::sf2::Gen::SampleId), ibag, imod, igen, instBags);
    putZones(presetZones, engine::sf2::index(engine::sf2::Gen::Instrument), pbag, pmod, pgen,
             presetBags);
    // One pass beyond the last instrument writes the terminal record, whose bag index is the total
    // that putZones pushed last.
    for (std::size_t i = 0; i <= m_instruments.size(); ++i) {
        putName(inst, i < m_instruments.size() ? m_instruments[i].name : "EOI");
        put16(inst, instBags[i]);
    }
    for (std::size_t i = 0; i <= m_presets.size(); ++i) {
        const bool terminal = i == m_presets.size();
        putName(phdr, terminal ? "EOP" : m_presets[i].name);
        put16(phdr, terminal ? 0 : static_cast<unsigned>(m_presets[i].program));
        put16(phdr, terminal ? 0 : static_cast<unsigned>(m_presets[i].bank));
        put16(phdr, presetBags[i]);
        put32(phdr, 0);
        put32(phdr, 0);
        put32(phdr, 0);
    }

    Bytes ifil;
    put16(ifil, static_cast<unsigned>(m_major));
    put16(ifil, static_cast<unsigned>(m_minor));
    Bytes inam(m_name.begin(), m_name.end());
    inam.push_back(0);
    std::vector<Bytes> sdta = {chunk("smpl", smpl)};
    if (anyLsb) {
        sdta.push_back(chunk("sm24", sm24));
    }
    Bytes body;
    putId(body, "sfbk");
    for (const Bytes& part :
         {list("INFO", {chunk("ifil", ifil), chunk("INAM", inam)}), list("sdta", sdta),
          list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod),
                        chunk("pgen", pgen), chunk("inst", inst), chunk("ibag", ibag),
                        chunk("imod", imod), chunk("igen", igen), chunk("shdr", shdr)})}) {
        body.insert(body.end(), part.begin(), part.end());
    }
    return chunk("RIFF", body);
}

void SoundFontBuilder::write(const std::filesystem::path& path) const {
    const Bytes bytes = build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::shared_ptr<const engine::sf2::SoundFont> SoundFontBuilder::load() const {
    return engine::sf2::SoundFont::fromBytes(build(), m_name + ".sf2");
}

std::vector<std::int16_t> sineFrames(double periodFrames, std::size_t frames, double amplitude) {
    std::vector<std::int16_t> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / periodFrames;
        // The scale is 32767, so an amplitude above 1 would not fit in 16 bits. At 0.5 with 100
        // frames per cycle, frame 0 is 0 and frame 25, the crest, is 16384.
        out[i] = static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(phase)));
    }
    return out;
}

SoundFontBuilder sineFont(const SineFontOptions& options) {
    SoundFontBuilder builder;
    SampleSpec sine;
    sine.frames = sineFrames(options.periodFrames, 8900);
    std::fill_n(sine.frames.begin(), std::min(options.silentLeadFrames, sine.frames.size()), 0);
    sine.originalKey = options.rootKey;
    if (options.loop) {
        // The loop spans 8600 frames, which is 86 cycles at the default period of 100. Another
        // period joins without a step only if it fits a whole number of times.
        sine.loopStart = 200;
        sine.loopEnd = 8800;
    }
    const int sample = builder.addSample(sine);
    ZoneSpec zone;
    zone.gens = options.gens;
    const auto modes =
        static_cast<std::uint16_t>(engine::sf2::index(engine::sf2::Gen::SampleModes));
    const bool modesGiven = std::any_of(zone.gens.begin(), zone.gens.end(),
                                        [&](const GenSpec& g) { return g.oper == modes; });
    if (options.loop && !modesGiven) {
        zone.gens.push_back(gen(engine::sf2::Gen::SampleModes, 1));
    }
    zone.mods = options.mods;
    zone.link = sample;
    const int instrument = builder.addInstrument({"sine", {zone}});
    builder.addPreset({"sine", options.bank, options.program, {{{}, {}, instrument}}});
    return builder;
}

std::size_t findChunk(std::span<const std::uint8_t> bytes, const char* id) {
    // Tests every byte offset instead of following chunk sizes, and returns where the id itself
    // begins; a chunk's body starts 8 bytes later. Adding 4 on the left keeps inputs shorter than
    // an id out of the loop, where subtracting from the size would wrap.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, id, 4) == 0) {
            return i;
        }
    }
    return static_cast<std::size_t>(-1);
}

}  // namespace testsupport
