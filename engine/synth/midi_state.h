// The synthesizer's MIDI state: the sixteen channels, the mode the last reset chose, the master
// volume and tuning, and what channel and system-exclusive messages do to them and to the
// voices sounding on them (controllers, pedals, registered and non-registered parameters,
// tunings, resets). Starting notes is the synthesizer's: it schedules them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sf2/soundfont.h"
#include "synth/bank_select.h"
#include "synth/channel.h"
#include "synth/voice_pool.h"

namespace engine::synth {

class MidiState {
  public:
    // `soundFonts` in priority order: the first bank that has a preset wins.
    MidiState(std::vector<std::shared_ptr<const sf2::SoundFont>> soundFonts, VoicePool& voices);

    ChannelState& channel(int channel) noexcept {
        return m_channels[static_cast<std::size_t>(channel)];
    }
    const ChannelState& channel(int channel) const noexcept {
        return m_channels[static_cast<std::size_t>(channel)];
    }
    float masterVolume() const noexcept { return m_masterVolume; }

    // A note started on `key`: a note-off for it now has voices to look for.
    void keyStarted(int channel, int key) noexcept {
        m_keyHeld[static_cast<std::size_t>(channel * 128 + key)] = true;
    }
    void noteOff(int channel, int key) noexcept;
    void keyPressure(int channel, int key, int value) noexcept;
    void controlChange(int channel, int number, int value) noexcept;
    void programChange(int channel, int program) noexcept;
    void channelPressure(int channel, int value) noexcept;
    void pitchWheel(int channel, int value) noexcept;
    // The bytes after 0xF0, with or without the closing 0xF7.
    void sysEx(std::span<const std::uint8_t> data) noexcept;

  private:
    void resetAll(MidiMode newMode = MidiMode::Gm1) noexcept;
    const sf2::Preset* find(int bank, int program, const sf2::SoundFont*& font) const noexcept;
    void resolvePreset(ChannelState& ch) noexcept;
    void setMasterTuning(float fineCents, float coarseCents) noexcept;
    void setScaleTuning(int channel, const std::array<float, 12>& cents) noexcept;
    void updateVoices(int channel, int controller) noexcept;
    int dataEntry(ChannelState& ch) noexcept;
    int stepRegistered(ChannelState& ch, int direction) noexcept;
    void enterData(int channel) noexcept;
    void pedalsChanged(int channel, bool sustainWas, bool sostenutoWas) noexcept;

    std::vector<std::shared_ptr<const sf2::SoundFont>> m_soundFonts;
    VoicePool& m_voices;
    std::array<ChannelState, 16> m_channels{};
    MidiMode m_mode = MidiMode::Gm1;
    float m_masterVolume = 1.0f;
    // Master fine and coarse tuning are separate settings, each message replacing only its own.
    float m_masterFineCents = 0.0f;
    float m_masterCoarseCents = 0.0f;
    // Per channel and key: whether a voice may still have its key down (never false while one
    // has).
    std::array<bool, 16 * 128> m_keyHeld{};
};

}  // namespace engine::synth
