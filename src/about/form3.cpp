// The About window: FormShow resets it on every showing; a click on the title with the code in
// the hidden box grows the window, rolls the credits up through the uncovered strip and shrinks
// it again, one pixel per step, waiting through Delay between the steps.

#include "about/form3.h"

#include "app/delay.h"
#include "app/window_position.h"

#include <QShowEvent>

TForm3* Form3 = nullptr;
bool CreditsRunning = false;

namespace {

constexpr int kNormalHeight = 185;
constexpr int kCreditsHeight = 275;
constexpr int kCreditsHiddenTop = 275;
const QString kCode = QStringLiteral("qxw");

}  // namespace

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
        // Centred after the reset, which may have brought the height back to normal.
        emit shown();
        app::centerOnScreen(this);
    }
}

void TForm3::Button1Click() {
    hide();
}

void TForm3::FormShow() {
    Edit1->clear();
    setFixedHeight(kNormalHeight);
    StaticText3->move(StaticText3->x(), kCreditsHiddenTop);
    CreditsRunning = false;
    Button1->setFocus();
}

void TForm3::StaticText1Click() {
    if (CreditsRunning || height() == kCreditsHeight || Edit1->text() != kCode) {
        return;
    }
    // Taken before the growth rather than after it, so that a second click while the window
    // grows is refused instead of starting a second run nested inside this one.
    CreditsRunning = true;

    // The height is fixed at each step: the user never resizes this window.
    for (int h = kNormalHeight + 1; h < kCreditsHeight; ++h) {
        setFixedHeight(h);
        Delay(1);
    }
    setFixedHeight(kCreditsHeight);
    // Set again: a showing of the window during the growth has cleared it.
    CreditsRunning = true;

    for (int top = kCreditsHiddenTop - 1; top >= 1; --top) {
        StaticText3->move(StaticText3->x(), top);
        Delay(33);
    }
    StaticText3->move(StaticText3->x(), 0);
    Delay(50);

    for (int h = kCreditsHeight - 1; h > kNormalHeight; --h) {
        setFixedHeight(h);
        Delay(1);
    }
    setFixedHeight(kNormalHeight);
    CreditsRunning = false;
}
