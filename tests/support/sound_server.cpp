#include "sound_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// One of the server's programs, started in `folder` with `environment`; it prints where this
// process prints.
std::unique_ptr<ChildProcess> start(std::vector<std::string> command, const fs::path& folder,
                                    const Environment& environment) {
    return std::make_unique<ChildProcess>(
        std::move(command),
        ChildSetup{.folder = folder, .environment = environment, .output = Stream::Inherit});
}

}  // namespace

std::string SoundServer::missingTools() {
    std::string missing;
    for (const char* program : {"pulseaudio", "parecord"}) {
        if (!onPath(program)) {
            missing += missing.empty() ? program : std::string(", ") + program;
        }
    }
    return missing;
}

SoundServer::SoundServer() {
    m_dir = fs::temp_directory_path() / ("orvalin-pulse-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "runtime");
    fs::create_directories(m_dir / "home");
    ::chmod((m_dir / "runtime").c_str(), 0700);
    // A private runtime folder and socket: the tests never touch a user's own sound server.
    m_environment = {{"XDG_RUNTIME_DIR", (m_dir / "runtime").string()},
                     {"PULSE_RUNTIME_PATH", (m_dir / "runtime" / "pulse").string()},
                     {"PULSE_SERVER", "unix:" + (m_dir / "runtime" / "pulse" / "native").string()},
                     {"HOME", (m_dir / "home").string()},
                     {"SDL_AUDIODRIVER", "pulseaudio"}};
    m_daemon =
        start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
               "--use-pid-file=no", "--load=module-null-sink sink_name=orvalin_null",
               "--load=module-native-protocol-unix", "--log-target=stderr", "--log-level=error"},
              m_dir, m_environment);
    const auto socket = m_dir / "runtime" / "pulse" / "native";
    for (int i = 0; i < 200 && !fs::exists(socket) && m_daemon->running(); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    if (!fs::exists(socket)) {
        shutDown();
        throw std::runtime_error("the PulseAudio daemon did not start");
    }
    // An idle null sink renders ahead in blocks of up to two seconds, and a stream that joins
    // it then waits that long before its first sample is taken. A listener asking for a short
    // latency keeps the sink's blocks short; the wait lets the first long block run out.
    m_listener = start(
        {"parecord", "--device=orvalin_null.monitor", "--raw", "--latency-msec=20", "/dev/null"},
        m_dir, m_environment);
    std::this_thread::sleep_for(2200ms);
}

SoundServer::~SoundServer() {
    shutDown();
}

void SoundServer::shutDown() noexcept {
    for (auto* child : {&m_listener, &m_daemon}) {
        if (*child) {
            (*child)->signal(SIGTERM);
            (*child)->finish();
            child->reset();
        }
    }
    if (!m_dir.empty()) {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        m_dir.clear();
    }
}

void SoundServer::exportEnvironment() const {
    for (const auto& [name, value] : m_environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

SoundServer::Recording::Recording(const SoundServer& server, fs::path wav) {
    m_recorder = start({"parecord", "--device=orvalin_null.monitor", "--file-format=wav",
                        "--latency-msec=20", wav.string()},
                       server.folder(), server.environment());
}

SoundServer::Recording::~Recording() {
    stop();
}

void SoundServer::Recording::stop() {
    if (m_recorder) {
        // parecord finishes its WAV header on SIGINT.
        m_recorder->signal(SIGINT);
        m_recorder->finish();
        m_recorder.reset();
    }
}

}  // namespace testsupport
