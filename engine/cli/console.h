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
    void error(const std::string& line) const;

  private:
    void print(const std::string& line) const;

    std::FILE* m_out;
    bool m_quiet;
};

// "2:05.3"
std::string formatDuration(double seconds);

}  // namespace engine::cli
