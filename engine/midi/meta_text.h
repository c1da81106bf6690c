// Text carried by meta events (names, copyright, lyrics, markers) as safe UTF-8 for a console:
// files carry UTF-8, Latin-1, Windows-1252 or worse, and any control byte could drive a terminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace engine::midi {

// UTF-8 text is kept; anything else is read as Windows-1252 (Latin-1 plus its printable
// 0x80..0x9F). Control characters become blanks; blanks at either end are trimmed.
std::string displayText(std::span<const std::uint8_t> bytes);

}  // namespace engine::midi
