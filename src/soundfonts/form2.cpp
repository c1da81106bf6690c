// The Advanced Sound Font Settings window. Its list behaviour is still to come: the handlers
// are bound by the layout and do nothing yet.

#include "soundfonts/form2.h"

#include "app/window_position.h"

#include <QShowEvent>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // Single fixed border: system menu and minimise, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        app::centerOnScreen(this);
        emit shown();
    }
}

void TForm2::FormShow() {}

void TForm2::Button1Click() {}

void TForm2::Button2Click() {}

void TForm2::Button3Click() {}

void TForm2::Button4Click() {}

void TForm2::Button6Click() {}

void TForm2::Button7Click() {}
