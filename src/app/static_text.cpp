// A label with a click signal: a left-button release inside the label counts as a click.

#include "app/static_text.h"

#include <QMouseEvent>

namespace app {

StaticText::StaticText(QWidget* parent) : QLabel(parent) {}

void StaticText::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace app
