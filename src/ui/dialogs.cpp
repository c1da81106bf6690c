// The real dialogs, and the switch that lets tests answer them instead.

#include "ui/dialogs.h"

#include <QFileDialog>

namespace ui {
namespace {

class RealDialogs final : public Dialogs {
  public:
    std::optional<QString> openFile(QWidget* parent, const QString& title, const QString& folder,
                                    const QString& filter) override {
        const QString name = QFileDialog::getOpenFileName(parent, title, folder, filter);
        if (name.isEmpty()) {
            return std::nullopt;
        }
        return name;
    }

    std::optional<SaveChoice> saveFile(QWidget* parent, const QString& title, const QString& path,
                                       const QString& filter) override {
        QString chosenFilter;
        const QString name =
            QFileDialog::getSaveFileName(parent, title, path, filter, &chosenFilter);
        if (name.isEmpty()) {
            return std::nullopt;
        }
        return SaveChoice{name, chosenFilter};
    }

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons) override {
        QMessageBox box(icon, caption, text, buttons, parent);
        // Messages quote file names and engine output, which must show as they are written.
        box.setTextFormat(Qt::PlainText);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
};

RealDialogs realDialogs;
Dialogs* current = &realDialogs;

}  // namespace

Dialogs& dialogs() {
    return *current;
}

void setDialogs(Dialogs* replacement) {
    current = replacement ? replacement : &realDialogs;
}

}  // namespace ui
