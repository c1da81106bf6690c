#pragma once
// Modal file and message dialogs behind one seam, so that tests can answer them.

#include <QMessageBox>
#include <QString>
#include <optional>

class QWidget;

namespace ui {

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // The chosen file's full name, or nothing when the user cancelled. The dialog starts in
    // folder; the filter uses Qt's syntax, e.g. "Midi Files (*.mid);;Midi Files (*.midi)".
    virtual std::optional<QString> openFile(QWidget* parent, const QString& title,
                                            const QString& folder, const QString& filter) = 0;

    // A file to write: the name the user gave (asked to confirm when the file exists) and the
    // filter entry chosen, or nothing when the user cancelled. The dialog starts at path, a
    // folder with a suggested file name.
    struct SaveChoice {
        QString name;
        QString filter;
    };
    virtual std::optional<SaveChoice> saveFile(QWidget* parent, const QString& title,
                                               const QString& path, const QString& filter) = 0;

    // A modal message box; returns the button that closed it.
    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                                const QString& caption, const QString& text,
                                                QMessageBox::StandardButtons buttons) = 0;
};

// The dialogs in use: the real ones unless a test has installed its own.
Dialogs& dialogs();

// Installs replacement dialogs; nullptr brings back the real ones. The caller keeps ownership.
void setDialogs(Dialogs* replacement);

}  // namespace ui
