// A private PulseAudio daemon with one null sink, for tests that play through a real sound
// server: the daemon runs in a temporary folder of its own, and its monitor can be recorded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace testsupport {

class SoundServer {
  public:
    // Empty when the daemon and its recorder are installed, else what is missing.
    static std::string missingTools();

    // Starts the daemon; throws std::runtime_error when it does not come up.
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // What a client needs to reach this daemon (and only this one).
    const Environment& environment() const { return m_environment; }
    // Sets that environment in this process, so that programs it starts use the daemon.
    void exportEnvironment() const;
    const std::filesystem::path& folder() const { return m_dir; }

    // Records the null sink's monitor into `wav` until the returned recording is stopped.
    class Recording {
      public:
        Recording(const SoundServer& server, std::filesystem::path wav);
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
        // Ends the recording, leaving a complete WAV file.
        void stop();

      private:
        std::unique_ptr<ChildProcess> m_recorder;
    };

  private:
    void shutDown() noexcept;

    std::filesystem::path m_dir;
    Environment m_environment;
    std::unique_ptr<ChildProcess> m_daemon;
    std::unique_ptr<ChildProcess> m_listener;
};

}  // namespace testsupport
