// Reads Standard MIDI Files (formats 0, 1 and 2; PPQN and SMPTE timing), also wrapped in a
// RIFF RMID file. Sloppy files (wrong track lengths, no end-of-track, junk before the header)
// are read as far as they make sense; files that are no MIDI at all throw common::LoadError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "midi/sequence.h"

namespace engine::midi {

// Limits that keep a hostile file from taking unbounded memory or time.
inline constexpr std::uintmax_t kMaxFileBytes = 32u * 1024u * 1024u;
inline constexpr std::size_t kMaxEvents = 2'000'000;
inline constexpr double kMaxSongSeconds = 3.0 * 3600.0;

Sequence parseSmf(std::span<const std::uint8_t> bytes, const std::string& fileName);
Sequence readSmf(const std::filesystem::path& path);

}  // namespace engine::midi
