// Reading and writing timidity.cfg. The writers always produce the whole file ("dir ." twice, an
// empty line, one "soundfont NAME" line per SoundFont, an empty line; CR LF line ends) and replace
// the old file atomically; the readers accept CR LF, LF or CR and stop at a byte 26.
#pragma once

#include <QString>

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace app::config {

// The bare relative name: resolved against the current directory at each open.
inline const QString kFileName = QStringLiteral("timidity.cfg");

// The whole file for the given SoundFont names, in order.
std::string formatFile(std::span<const std::string> names);

// Single shape (one SoundFont): what the SoundFont menu writes.
void writeSingle(const QString& path, std::string_view name);

// List shape (zero or more SoundFonts, in list order).
void writeList(const QString& path, std::span<const std::string> names);

// A SoundFont line starts with the nine bytes "soundfont"; the tenth byte is skipped unseen.
bool isSoundFontLine(std::string_view line);
std::string soundFontName(std::string_view line);

// Start-up reader: hands over the fourth line (empty when the file is shorter), then the name of
// every later SoundFont line, each as soon as it is read.
void readStartup(const QString& path, const std::function<void(const std::string&)>& onFourthLine,
                 const std::function<void(const std::string&)>& onSoundFont);

// List reader: hands over the name of every SoundFont line of the file, in file order.
void readList(const QString& path, const std::function<void(const std::string&)>& onSoundFont);

}  // namespace app::config
