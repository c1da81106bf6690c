// The control channel of a front end that plays through the engine (--remote): commands read
// from standard input on a thread of their own, one a line, handed to the render through a
// queue; reports written to standard error, one a line, each starting with "@" so that they
// are never taken for anything else written there. Standard output stays the console's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/sequence.h"
#include "render/command_queue.h"

namespace engine::cli {

// "pause", "resume", "seek SECONDS", "tempo PERCENT", "transpose N"; anything else is nothing.
// Values are clamped by the render, not here.
std::optional<render::Command> parseRemoteCommand(std::string_view line);

class RemoteControl {
  public:
    // Starts reading standard input; at its end the commands stop and the music goes on.
    RemoteControl();
    // The reading thread is left blocked on standard input (no portable way to wake it); it
    // owns its share of the queue and ends with the process.
    ~RemoteControl() = default;
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    render::CommandQueue& commands() { return *m_commands; }

    static void sayLength(double seconds);
    static void sayTitle(const std::string& title);
    // The words in lines before the music: "@line" opens each, "@syllable SECONDS TEXT" follows
    // for each of its syllables, TEXT being all after the blank that ends SECONDS.
    static void sayLines(const std::vector<midi::Syllable>& syllables);
    static void sayPosition(double seconds);
    static void sayState(bool paused);
    static void sayText(const midi::TextEvent& text);
    static void sayEnd();

  private:
    std::shared_ptr<render::CommandQueue> m_commands;
};

}  // namespace engine::cli
