#pragma once
// The application object: the one place where an error escaping any handler is caught and shown
// in the error box; the program goes on from the event loop that dispatched the failing handler.

#include <QApplication>
#include <QString>

namespace app {

class Application : public QApplication {
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// The error box's text: the message with a full stop added unless it has one, an empty line,
// then the two choices.
QString errorBoxText(const QString& message);

// Shows the error box. Returns when the user chose OK; Cancel ends the program at once with exit
// code 0, running no clean-up, so a running engine is left alone.
void showErrorBox(const QString& message);

// Shows the error box for the exception being handled; call only inside a catch block.
void reportCurrentException();

}  // namespace app
