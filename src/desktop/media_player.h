#pragma once
// What the desktop's media controls see of a player and ask of it, apart from any window: the
// state, the position, the current file, and the commands. A player signals each change but
// the position's steady advance, which readers ask for when they need it.

#include <QObject>
#include <QString>

namespace desktop {

class MediaPlayer : public QObject {
    Q_OBJECT

  public:
    enum class Status { Stopped, Playing, Paused };

    using QObject::QObject;

    virtual Status status() const = 0;
    // Music seconds from the start of the current file.
    virtual double positionSeconds() const = 0;
    // The current file's length in seconds; 0 while it is not known.
    virtual double lengthSeconds() const = 0;
    // The current file's title, or its name when it has none; empty without a file.
    virtual QString title() const = 0;
    // The current file's full name; empty when there is none.
    virtual QString file() const = 0;

    virtual bool canPause() const = 0;
    virtual bool canSeek() const = 0;
    virtual bool canGoNext() const = 0;
    virtual bool canGoPrevious() const = 0;

    // A command may wait in a nested event loop for what it started (Play, until the file has
    // ended): the service calls them from the event loop, once it has answered the caller.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void playPause() = 0;
    virtual void stop() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void seek(double seconds) = 0;
    // Opens a local file and plays it.
    virtual void open(const QString& file) = 0;
    // Shows the player's window in front of the others.
    virtual void raise() = 0;
    virtual void quit() = 0;

  signals:
    // The status, the current file, its title or length, or what the player can do changed.
    void changed();
    // The position jumped (a seek), rather than advancing with the music.
    void seeked();
};

}  // namespace desktop
