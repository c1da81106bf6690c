// The About window. Its reset and credits sequence are still to come: the handlers are bound by
// the layout and do nothing yet.

#include "about/form3.h"

#include "app/delay.h"
#include "app/window_position.h"

#include <QShowEvent>

TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // Fixed dialog border: a close box, no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void TForm3::Delay(qint32 ms) {
    app::delay(ms);
}

void TForm3::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        app::centerOnScreen(this);
        emit shown();
    }
}

void TForm3::Button1Click() {}

void TForm3::FormShow() {}

void TForm3::StaticText1Click() {}
