#include "output/device_sink.h"

#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "output/sample_convert.h"

namespace engine::output {

namespace {

// Audio rendered ahead of the device: enough to ride out a busy moment, short enough that
// stopping is immediate.
constexpr double kLeadSeconds = 0.15;
// A device that takes no audio for this long has failed. A lost device is seen at once through
// its status; this only guards against a hang. It must outlast the longest pause of a working
// server: an idle PulseAudio null sink (a common virtual output) renders ahead in blocks of up
// to two seconds, and a stream that joins it waits out the current block.
constexpr auto kStallLimit = std::chrono::milliseconds(3000);

// SDL2 pulls in dozens of display and sound-server libraries; loading it only when playback
// starts keeps the start-up report quick and WAV conversion free of them.
struct Sdl {
    decltype(&::SDL_InitSubSystem) initSubSystem = nullptr;
    decltype(&::SDL_QuitSubSystem) quitSubSystem = nullptr;
    decltype(&::SDL_GetError) getError = nullptr;
    decltype(&::SDL_GetCurrentAudioDriver) currentAudioDriver = nullptr;
    decltype(&::SDL_OpenAudioDevice) openAudioDevice = nullptr;
    decltype(&::SDL_PauseAudioDevice) pauseAudioDevice = nullptr;
    decltype(&::SDL_QueueAudio) queueAudio = nullptr;
    decltype(&::SDL_GetQueuedAudioSize) queuedAudioSize = nullptr;
    decltype(&::SDL_GetAudioDeviceStatus) audioDeviceStatus = nullptr;
    decltype(&::SDL_CloseAudioDevice) closeAudioDevice = nullptr;
    std::string loadError;
};

template <typename Function>
void bind(void* library, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function == nullptr && error.empty()) {
        error = std::string("SDL2 lacks ") + name;
    }
}

const Sdl& sdl() {
    static const Sdl api = [] {
        Sdl loaded;
        void* library = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = ::dlerror();
            loaded.loadError = reason != nullptr ? reason : "cannot load libSDL2-2.0.so.0";
            return loaded;
        }
        bind(library, "SDL_InitSubSystem", loaded.initSubSystem, loaded.loadError);
        bind(library, "SDL_QuitSubSystem", loaded.quitSubSystem, loaded.loadError);
        bind(library, "SDL_GetError", loaded.getError, loaded.loadError);
        bind(library, "SDL_GetCurrentAudioDriver", loaded.currentAudioDriver, loaded.loadError);
        bind(library, "SDL_OpenAudioDevice", loaded.openAudioDevice, loaded.loadError);
        bind(library, "SDL_PauseAudioDevice", loaded.pauseAudioDevice, loaded.loadError);
        bind(library, "SDL_QueueAudio", loaded.queueAudio, loaded.loadError);
        bind(library, "SDL_GetQueuedAudioSize", loaded.queuedAudioSize, loaded.loadError);
        bind(library, "SDL_GetAudioDeviceStatus", loaded.audioDeviceStatus, loaded.loadError);
        bind(library, "SDL_CloseAudioDevice", loaded.closeAudioDevice, loaded.loadError);
        return loaded;
    }();
    return api;
}

// ALSA prints a dozen lines of its own to stderr when there is no sound card; the one line
// we print says it better. The handler is set through the library SDL itself will load.
extern "C" void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) {
        library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    }
    if (library == nullptr) {
        return;
    }
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(library, "snd_lib_error_set_handler"))) {
        set(&ignoreAlsaError);
    }
}

}  // namespace

DeviceSink::DeviceSink(double requestedRateHz) {
    // SDL's PulseAudio output waits for room for a whole buffer, and by default asks the server
    // for a latency of just one buffer, so the room it waits for may never come and the device
    // stalls. A latency of several buffers avoids that; a user's own choice is kept.
    ::setenv("PULSE_LATENCY_MSEC", "60", 0);
    silenceAlsa();
    const Sdl& api = sdl();
    if (!api.loadError.empty()) {
        throw OutputError("No audio output device: " + api.loadError);
    }
    if (api.initSubSystem(SDL_INIT_AUDIO) != 0) {
        throw OutputError(std::string("No audio output device: ") + api.getError());
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(requestedRateHz);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = 512;
    SDL_AudioSpec obtained{};
    m_device =
        api.openAudioDevice(nullptr, 0, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (m_device == 0) {
        const std::string reason = api.getError();
        api.quitSubSystem(SDL_INIT_AUDIO);
        throw OutputError("No audio output device: " + reason);
    }
    const char* driver = api.currentAudioDriver();
    m_driver = driver != nullptr ? driver : "unknown";
    m_rateHz = obtained.freq;
    m_deviceBufferFrames = obtained.samples;
    m_leadBytes = static_cast<std::uint32_t>(kLeadSeconds * m_rateHz) * 2 * sizeof(float);
}

DeviceSink::~DeviceSink() {
    close();
}

void DeviceSink::close() noexcept {
    if (m_device != 0) {
        sdl().closeAudioDevice(m_device);
        sdl().quitSubSystem(SDL_INIT_AUDIO);
        m_device = 0;
    }
}

void DeviceSink::waitForQueueBelow(std::uint32_t bytes) {
    const Sdl& api = sdl();
    std::uint32_t last = api.queuedAudioSize(m_device);
    auto progress = std::chrono::steady_clock::now();
    while (last > bytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::uint32_t now = api.queuedAudioSize(m_device);
        const auto time = std::chrono::steady_clock::now();
        if (now < last) {
            progress = time;
        } else if (time - progress > kStallLimit ||
                   api.audioDeviceStatus(m_device) != SDL_AUDIO_PLAYING) {
            throw OutputError("the audio device stopped playing");
        }
        last = now;
    }
}

void DeviceSink::write(const float* left, const float* right, std::size_t frames) {
    if (m_device == 0) {
        throw OutputError("write to a closed audio device");
    }
    m_interleaved.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // The sound server clips floats beyond full scale; saturate smoothly instead.
        m_interleaved[2 * i] = softLimit(left[i]);
        m_interleaved[2 * i + 1] = softLimit(right[i]);
    }
    waitForQueueBelow(m_leadBytes);
    const auto bytes = static_cast<std::uint32_t>(m_interleaved.size() * sizeof(float));
    if (sdl().queueAudio(m_device, m_interleaved.data(), bytes) != 0) {
        throw OutputError(std::string("the audio device failed: ") + sdl().getError());
    }
    // The device starts with audio queued, so the music begins on its first sample.
    if (!m_playing) {
        sdl().pauseAudioDevice(m_device, 0);
        m_playing = true;
    }
}

void DeviceSink::finish() {
    if (m_device == 0) {
        return;
    }
    waitForQueueBelow(0);
    // The queue is empty once the device has taken its last buffer; let that buffer play.
    std::this_thread::sleep_for(
        std::chrono::duration<double>(2.0 * static_cast<double>(m_deviceBufferFrames) / m_rateHz));
    close();
}

std::string DeviceSink::describe() const {
    return "audio device (" + m_driver + ", " + std::to_string(static_cast<int>(m_rateHz)) +
           " Hz, stereo)";
}

}  // namespace engine::output
