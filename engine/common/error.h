// Typed load-time errors of the engine: every parser failure names the file, the byte offset
// and a one-line reason, so the command line can report it in one clear line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace engine::common {

class LoadError : public std::runtime_error {
  public:
    LoadError(std::string file, std::uint64_t offset, const std::string& reason)
        : std::runtime_error(format(file, offset, reason)),
          m_file(std::move(file)),
          m_offset(offset),
          m_reason(reason) {}

    const std::string& file() const noexcept { return m_file; }
    std::uint64_t offset() const noexcept { return m_offset; }
    const std::string& reason() const noexcept { return m_reason; }

  private:
    static std::string format(const std::string& file, std::uint64_t offset,
                              const std::string& reason) {
        std::string text = file;
        text += ": ";
        text += reason;
        text += " (at byte ";
        text += std::to_string(offset);
        text += ")";
        return text;
    }

    std::string m_file;
    std::uint64_t m_offset;
    std::string m_reason;
};

}  // namespace engine::common
