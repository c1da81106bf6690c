// The player window behind the desktop's media player interface.

#include "app/window_media_player.h"

#include "player/player_window.h"
#include "ui/window_position.h"

namespace app {

WindowMediaPlayer::WindowMediaPlayer(player::PlayerWindow& window, QObject* parent)
    : desktop::MediaPlayer(parent), m_window(window) {
    connect(&window, &player::PlayerWindow::playbackStatusChanged, this,
            &WindowMediaPlayer::changed);
    connect(&window, &player::PlayerWindow::trackChanged, this, &WindowMediaPlayer::changed);
    connect(&window, &player::PlayerWindow::seeked, this, &WindowMediaPlayer::seeked);
}

WindowMediaPlayer::Status WindowMediaPlayer::status() const {
    switch (m_window.playbackStatus()) {
        case player::PlaybackStatus::Playing:
            return Status::Playing;
        case player::PlaybackStatus::Paused:
            return Status::Paused;
        case player::PlaybackStatus::Stopped:
            break;
    }
    return Status::Stopped;
}

double WindowMediaPlayer::positionSeconds() const {
    return m_window.positionSeconds();
}

double WindowMediaPlayer::lengthSeconds() const {
    return m_window.lengthSeconds();
}

QString WindowMediaPlayer::title() const {
    return m_window.title();
}

QString WindowMediaPlayer::file() const {
    return m_window.currentFile();
}

bool WindowMediaPlayer::canPause() const {
    return !m_window.currentFile().isEmpty();
}

bool WindowMediaPlayer::canSeek() const {
    return status() != Status::Stopped;
}

bool WindowMediaPlayer::canGoNext() const {
    return m_window.hasNeighbour(1);
}

bool WindowMediaPlayer::canGoPrevious() const {
    return m_window.hasNeighbour(-1);
}

void WindowMediaPlayer::play() {
    // A paused file goes on from where it stopped.
    m_window.play();
}

void WindowMediaPlayer::pause() {
    if (status() == Status::Playing) {
        m_window.pause();
    }
}

void WindowMediaPlayer::playPause() {
    m_window.playPause();
}

void WindowMediaPlayer::stop() {
    m_window.stop();
}

void WindowMediaPlayer::next() {
    m_window.next();
}

void WindowMediaPlayer::previous() {
    m_window.previous();
}

void WindowMediaPlayer::seek(double seconds) {
    m_window.seek(seconds);
}

void WindowMediaPlayer::open(const QString& file) {
    ui::bringToFront(&m_window);
    m_window.openAndPlay({file});
}

void WindowMediaPlayer::raise() {
    ui::bringToFront(&m_window);
}

void WindowMediaPlayer::quit() {
    // As closing the window: the engines end, then the program.
    m_window.close();
}

}  // namespace app
