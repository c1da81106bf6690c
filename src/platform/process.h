#pragma once
// Starting, finding and ending engine processes: the one piece of the player that differs per
// operating system. Engines are recognised by their executable's file name, compared exactly,
// and by a mark in their environment that the player gives the engines it starts: only the
// current user's processes count, zombies never do, and a process without the mark (an engine
// the user started in a terminal, any other program) is never counted nor ended.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

namespace platform {

// A child process could not be started: "Failed to execute <command line> : <error number>
// (<the system's message for it>)".
class EProcess : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A started child. The child runs detached: releasing this object never ends it and never
// waits for it. Its piped output is read as it arrives, so the child never stalls on a full
// pipe; while this object lives the last 64 KiB of each stream are kept, and after its release
// the rest is read and discarded until the child closes the pipes. A child given a command
// channel reads it as its standard input; releasing this object ends the channel, not the child.
class ChildProcess {
  public:
    // Inherit: the child writes where this process writes. Capture: standard output waits for
    // capture(), standard error is read from the start. Drain: both are read from the start.
    enum class Output { Inherit, Capture, Drain };
    // None: the child's standard input is empty. Commands: send() writes to it.
    enum class Input { None, Commands };

    // What the child printed, as far as it was kept.
    struct Printed {
        QByteArray output;
        QByteArray errors;
    };

    // Starts program with args as they stand, each one argument of the child, and returns as
    // soon as the child runs. commandLine is the readable form shown in the error message. A
    // mark ("NAME=VALUE") is put into the child's environment, in place of any entry of that
    // name.
    static std::unique_ptr<ChildProcess> start(const QString& program, const QStringList& args,
                                               Output output, const QString& commandLine,
                                               const QByteArray& mark = {},
                                               Input input = Input::None);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // What the child has written to its standard output so far, read without waiting for more:
    // reads of 1 KiB, 2 KiB, 4 KiB, ... until one brings less than it asked for. Standard
    // output is read from then on. Empty unless the output is captured, and on a second call.
    QByteArray capture();

    // Reads what waits in the pipes, without waiting for more, and returns what was kept. Once
    // the child has ended, that is the end of what it printed.
    Printed printed();

    // From now on, whole lines of standard error that begin with `first` go to the handler as
    // they arrive, without their line end, and are not kept. Called from the event loop.
    void routeErrorLines(char first, std::function<void(const QByteArray& line)> handler);

    // Writes to the child's command channel without waiting; false when there is none, the
    // child has closed it, or it is full.
    bool send(const QByteArray& bytes);

  private:
    class Pipe;
    ChildProcess(std::unique_ptr<Pipe> output, std::unique_ptr<Pipe> errors, int commands);

    std::unique_ptr<Pipe> m_output;
    std::unique_ptr<Pipe> m_errors;
    int m_commands = -1;
    bool m_captured = false;
};

// True when a process of the current user, not a zombie, runs an executable whose file name
// (without its folder) is exactly imageName, and its environment holds exactly the entry mark
// ("NAME=VALUE").
bool processRunning(const QString& imageName, const QByteArray& mark);

// Sends SIGKILL to every process that processRunning would count, and returns without waiting.
void killProcesses(const QString& imageName, const QByteArray& mark);

}  // namespace platform
