#include "sf2/soundfont.h"

#include <algorithm>

#include "common/error.h"
#include "sf2/soundfont_data.h"

namespace engine::sf2 {

namespace {

// A decoded SF3 sample longer than this (about six minutes at 44.1 kHz) is refused, and so is
// any decode that would take the cache past its ceiling: a hostile file cannot make the
// engine allocate without bound.
constexpr std::uint32_t kMaxDecodedFrames = 1u << 24;
constexpr std::size_t kMaxDecodedBytes = std::size_t{512} << 20;

}  // namespace

SoundFont::SoundFont(std::unique_ptr<SoundFontData> data) : m_data(std::move(data)) {}

SoundFont::~SoundFont() = default;

std::shared_ptr<const SoundFont> SoundFont::open(const std::filesystem::path& path) {
    auto data = std::make_unique<SoundFontData>();
    data->path = path;
    data->name = path.filename().string();
    data->mapping = std::make_unique<MappedFile>(path);
    readSoundFont(data->mapping->bytes(), path.string(), *data);
    data->decoded.resize(data->samples.size());
    return std::shared_ptr<const SoundFont>(new SoundFont(std::move(data)));
}

std::shared_ptr<const SoundFont> SoundFont::fromBytes(std::vector<std::uint8_t> bytes,
                                                      const std::string& name) {
    auto data = std::make_unique<SoundFontData>();
    data->path = name;
    data->name = name;
    data->ownedBytes = std::move(bytes);
    readSoundFont(data->ownedBytes, name, *data);
    data->decoded.resize(data->samples.size());
    return std::shared_ptr<const SoundFont>(new SoundFont(std::move(data)));
}

const std::string& SoundFont::name() const noexcept {
    return m_data->name;
}

const std::filesystem::path& SoundFont::path() const noexcept {
    return m_data->path;
}

int SoundFont::versionMajor() const noexcept {
    return m_data->versionMajor;
}

int SoundFont::versionMinor() const noexcept {
    return m_data->versionMinor;
}

std::span<const Preset> SoundFont::presets() const noexcept {
    return m_data->presets;
}

const Preset* SoundFont::findPreset(int bank, int program) const noexcept {
    const auto& order = m_data->presetOrder;
    const auto& presets = m_data->presets;
    const auto it = std::lower_bound(order.begin(), order.end(), std::pair(bank, program),
                                     [&](std::uint32_t i, const std::pair<int, int>& key) {
                                         const Preset& p = presets[i];
                                         return std::pair<int, int>(p.bank, p.program) < key;
                                     });
    if (it == order.end() || presets[*it].bank != bank || presets[*it].program != program) {
        return nullptr;
    }
    return &presets[*it];
}

std::span<const Region> SoundFont::regions(const Preset& preset) const noexcept {
    return std::span(m_data->regions).subspan(preset.regionFirst, preset.regionCount);
}

std::span<const Modulator> SoundFont::modulators(const Region& region) const noexcept {
    return std::span(m_data->modulators).subspan(region.modFirst, region.modCount);
}

std::span<const SampleHeader> SoundFont::samples() const noexcept {
    return m_data->samples;
}

std::vector<std::string> SoundFont::warnings() const {
    std::lock_guard lock(m_data->decodeMutex);
    return m_data->warnings;
}

const SampleHeader* SoundFont::sampleHeader(std::uint32_t index) const noexcept {
    return index < m_data->samples.size() ? &m_data->samples[index] : nullptr;
}

SampleView SoundFont::sample(std::uint32_t index) const noexcept {
    SampleView view;
    const SampleHeader* found = sampleHeader(index);
    if (found == nullptr || !found->usable) {
        return view;
    }
    const SampleHeader& header = *found;
    view.sampleRateHz = header.sampleRateHz;
    view.originalKey = header.originalKey;
    view.correctionCents = header.correctionCents;
    std::uint64_t loopStart = 0;
    std::uint64_t loopEnd = 0;
    if ((header.type & sample_type::kVorbis) != 0) {
        std::lock_guard lock(m_data->decodeMutex);
        auto& slot = m_data->decoded[index];
        if (!slot) {
            try {
                auto decoded = std::make_unique<DecodedSample>();
                const std::size_t budget = kMaxDecodedBytes - m_data->decodedBytes;
                const auto maxFrames = static_cast<std::uint32_t>(
                    std::min<std::size_t>(kMaxDecodedFrames, budget / 2));
                const auto ogg = m_data->smpl.subspan(header.start, header.end - header.start);
                decoded->failed = !decodeVorbis(ogg, maxFrames, *decoded);
                if (decoded->failed) {
                    decoded->pcm16 = {};
                    decoded->frames = 0;
                }
                m_data->decodedBytes += decoded->pcm16.size();
                slot = std::move(decoded);
            } catch (...) {
                return view;  // out of memory: the note stays silent
            }
        }
        if (slot->failed) {
            return view;
        }
        view.pcm16 = slot->pcm16.data();
        view.frames = slot->frames;
        // SF3 loop points count decoded frames from the sample's start.
        loopStart = header.loopStart;
        loopEnd = header.loopEnd;
    } else {
        view.pcm16 = m_data->smpl.data() + std::size_t{header.start} * 2;
        if (!m_data->sm24.empty()) {
            view.lsb24 = m_data->sm24.data() + header.start;
        }
        view.frames = header.end - header.start;
        loopStart = header.loopStart >= header.start ? header.loopStart - header.start : 0;
        loopEnd = header.loopEnd >= header.start ? header.loopEnd - header.start : 0;
    }
    loopStart = std::min<std::uint64_t>(loopStart, view.frames);
    loopEnd = std::min<std::uint64_t>(loopEnd, view.frames);
    if (loopEnd <= loopStart) {
        loopStart = loopEnd = 0;
    }
    view.loopStart = static_cast<std::uint32_t>(loopStart);
    view.loopEnd = static_cast<std::uint32_t>(loopEnd);
    return view;
}

}  // namespace engine::sf2
