#pragma once
// Starting, finding and ending engine processes: the one piece of the player that differs per
// operating system. Engines are recognised by their executable's file name, compared exactly;
// only the current user's processes count, and zombies never do.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

namespace platform {

// A child process could not be started: "Failed to execute <command line> : <error number>".
class EProcess : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A started child. The child runs detached: releasing this object never ends it and never
// waits for it. With piped output, standard error is read and discarded from the start, and
// standard output from the capture on (or from the release, if nothing was captured), until the
// child closes them, so the child never stalls on a full pipe.
class ChildProcess {
  public:
    enum class Output { Inherit, Pipe };

    // Starts program with args as they stand, each one argument of the child, and returns as
    // soon as the child runs. commandLine is the readable form shown in the error message.
    static std::unique_ptr<ChildProcess> start(const QString& program, const QStringList& args,
                                               Output output, const QString& commandLine);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // What the child has written to its standard output so far, read without waiting for more:
    // reads of 1 KiB, 2 KiB, 4 KiB, ... until one brings less than it asked for. Later output
    // is discarded. Empty without a pipe or on a second call.
    QByteArray capture();

  private:
    explicit ChildProcess(int outputFd);
    int m_outputFd;
};

// True when a process of the current user, not a zombie, runs an executable whose file name
// (without its folder) is exactly imageName.
bool processRunning(const QString& imageName);

// Sends SIGKILL to every process that processRunning would count, and returns without waiting.
void killProcesses(const QString& imageName);

}  // namespace platform
