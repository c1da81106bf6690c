// Console lines of the engine and the formats they use.
#pragma once

#include <cstdio>
#include <string>

namespace engine::cli {

// Lines to the console, each flushed at once: the player shows what arrives in the first half
// second, so nothing may wait in a buffer.
class Console {
  public:
    Console(std::FILE* out, bool quiet) : m_out(out), m_quiet(quiet) {}
    void info(const std::string& line) const;
    // A line about a problem the run got past. Beyond the first kMaxWarningLines they are only
    // counted: a sloppy file or configuration cannot flood the console.
    void warning(const std::string& line) const;
    // The count of warnings not shown, once; error() says it first.
    void sayHiddenWarnings() const;
    void error(const std::string& line) const;

    static constexpr std::size_t kMaxWarningLines = 30;

  private:
    void print(const std::string& line) const;

    std::FILE* m_out;
    bool m_quiet;
    mutable std::size_t m_warnings = 0;
    mutable bool m_hiddenSaid = false;
};

// "2:05.3"
std::string formatDuration(double seconds);

}  // namespace engine::cli
