#pragma once
// The player window as the desktop's media controls see it: its state and commands behind the
// desktop's media player interface, and its change signals passed on.

#include "desktop/media_player.h"

namespace player {
class PlayerWindow;
}

namespace app {

class WindowMediaPlayer : public desktop::MediaPlayer {
    Q_OBJECT

  public:
    // The window must outlive this object.
    explicit WindowMediaPlayer(player::PlayerWindow& window, QObject* parent = nullptr);

    Status status() const override;
    double positionSeconds() const override;
    double lengthSeconds() const override;
    QString title() const override;
    QString file() const override;
    bool canPause() const override;
    bool canSeek() const override;
    bool canGoNext() const override;
    bool canGoPrevious() const override;

    void play() override;
    void pause() override;
    void playPause() override;
    void stop() override;
    void next() override;
    void previous() override;
    void seek(double seconds) override;
    void open(const QString& file) override;
    void raise() override;
    void quit() override;

  private:
    player::PlayerWindow& m_window;
};

}  // namespace app
