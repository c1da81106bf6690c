#include "config/config_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace engine::config {

namespace {

// "word NAME": the word, one blank or tab, then the rest of the line as it stands, so that
// names keep their blanks. Returns nullopt when the line is not of this form.
std::optional<std::string_view> argumentOf(std::string_view line, std::string_view word) {
    if (line.substr(0, word.size()) != word) {
        return std::nullopt;
    }
    if (line.size() == word.size()) {
        return std::string_view{};
    }
    const char separator = line[word.size()];
    if (separator != ' ' && separator != '\t') {
        return std::nullopt;
    }
    return line.substr(word.size() + 1);
}

}  // namespace

ConfigFile parseConfig(std::string_view text) {
    // Byte 26 (Ctrl-Z) marks the end of a text file; nothing after it counts.
    if (const auto stop = text.find('\x1A'); stop != std::string_view::npos) {
        text = text.substr(0, stop);
    }
    ConfigFile config;
    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        const std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        ++lineNumber;
        if (end == std::string_view::npos) {
            pos = text.size();
        } else {
            pos = end +
                  ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        }

        if (const auto name = argumentOf(line, "soundfont")) {
            if (name->empty()) {
                config.notes.push_back("timidity.cfg line " + std::to_string(lineNumber) +
                                       ": soundfont line without a name");
            } else {
                config.soundFonts.emplace_back(*name);
            }
        } else if (const auto dir = argumentOf(line, "dir")) {
            if (dir->empty()) {
                config.notes.push_back("timidity.cfg line " + std::to_string(lineNumber) +
                                       ": dir line without a folder");
            } else {
                config.searchDirs.emplace_back(std::string(*dir));
            }
        }
    }
    return config;
}

std::optional<ConfigFile> readConfig(const std::filesystem::path& path, std::string& problem) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        problem = path.string() + " is a folder";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot read " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Read in pieces up to one byte past the limit: a configuration is a few lines, and a
    // buffer of the whole limit would cost every start a megabyte of memory to clear.
    std::string text;
    std::array<char, 16384> piece;
    while (text.size() <= kMaxConfigBytes && in) {
        const std::size_t wanted = std::min(piece.size(), kMaxConfigBytes + 1 - text.size());
        in.read(piece.data(), static_cast<std::streamsize>(wanted));
        text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        problem = "cannot read " + path.string();
        return std::nullopt;
    }
    const bool tooLong = text.size() > kMaxConfigBytes;
    if (tooLong) {
        text.resize(kMaxConfigBytes);
    }
    ConfigFile config = parseConfig(text);
    if (tooLong) {
        config.notes.push_back(path.string() + " is larger than 1 MB; the rest is ignored");
    }
    return config;
}

}  // namespace engine::config
