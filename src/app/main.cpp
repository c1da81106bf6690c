// Start-up: the command line, the session's running player if there is one, the user's folder
// when asked for, the three windows in their order, the player on the session bus, the files to
// play, the event loop.

#include "about/about_window.h"
#include "app/single_instance.h"
#include "app/start_up.h"
#include "app/window_media_player.h"
#include "desktop/mpris_service.h"
#include "player/player_window.h"
#include "soundfonts/sound_font_list_window.h"
#include "ui/error_box.h"
#include "ui/window_position.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    // Window captions come from the layouts; the name only labels the application.
    QCoreApplication::setApplicationName(QStringLiteral("Orvalin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVALIN_VERSION));
    app::answerHelpOrVersion(argc, argv);
    QApplication application(argc, argv);
    const app::StartOptions options = app::readStartOptions(QCoreApplication::arguments());
    // One player per session: a second one would end the first one's music with its own Play.
    // Whatever its options, a start with a player running hands its files over and ends; the
    // running player keeps its own folder and SoundFonts.
    app::SingleInstance instance;
    if (instance.start(options.files) == app::SingleInstance::Role::HandedOver) {
        return EXIT_SUCCESS;
    }
    if (options.userFolder) {
        // Before any window: the player window reads timidity.cfg as it is made.
        try {
            app::enterUserFolder();
        } catch (...) {
            ui::reportCurrentException();
        }
    }

    // The player window is the main window; the other two start hidden and only ever hide
    // again. They never keep the program running once the player window has closed.
    const auto playerWindow = std::make_unique<player::PlayerWindow>();
    const auto soundFontListWindow = std::make_unique<soundfonts::SoundFontListWindow>();
    soundFontListWindow->setAttribute(Qt::WA_QuitOnClose, false);
    const auto aboutWindow = std::make_unique<about::AboutWindow>();
    aboutWindow->setAttribute(Qt::WA_QuitOnClose, false);
    playerWindow->setOtherWindows(soundFontListWindow.get(), aboutWindow.get());
    playerWindow->show();
    if (!options.files.isEmpty()) {
        // Played from the event loop, with the window on the screen.
        QMetaObject::invokeMethod(
            playerWindow.get(), [&] { playerWindow->openAndPlay(options.files); },
            Qt::QueuedConnection);
    }

    // Media keys and the desktop's media widget; without a session bus, nothing.
    app::WindowMediaPlayer media(*playerWindow);
    desktop::MprisService mpris(media);
    mpris.registerOn();

    QObject::connect(&instance, &app::SingleInstance::filesReceived, playerWindow.get(),
                     [&](const QStringList& files) {
                         ui::bringToFront(playerWindow.get());
                         playerWindow->openAndPlay(files);
                     });

    return QApplication::exec();
}
