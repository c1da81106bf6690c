// The engine hands on each syllable with the blanks around it trimmed, so syllables are set
// apart by a blank: a word sung in pieces reads "Hap py", never runs into the next word.

#include "ui/lyrics_view.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace ui {
namespace {

constexpr int kMargin = 4;

}  // namespace

LyricsView::LyricsView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LyricsView::clear() {
    m_previous.clear();
    m_current.clear();
    m_lastStart = 0;
    update();
}

void LyricsView::addSyllable(const QString& syllable) {
    const QString text = syllable.trimmed();
    if (text.isEmpty()) {
        return;
    }
    const QString joined = m_current.isEmpty() ? text : m_current + u' ' + text;
    if (!m_current.isEmpty() && fontMetrics().horizontalAdvance(joined) > width() - 2 * kMargin) {
        m_previous = m_current;
        m_current = text;
        m_lastStart = 0;
    } else {
        m_lastStart = m_current.isEmpty() ? 0 : m_current.size() + 1;
        m_current = joined;
    }
    update();
}

void LyricsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QFontMetrics metrics = fontMetrics();
    // Two lines share the height evenly; the first line of a song stands alone in the middle.
    const int lineHeight = (height() - 2) / 2;
    const QRect top(kMargin, 1, width() - 2 * kMargin, lineHeight);
    const QRect bottom = m_previous.isEmpty()
                             ? QRect(kMargin, 1, width() - 2 * kMargin, height() - 2)
                             : QRect(kMargin, 1 + lineHeight, width() - 2 * kMargin, lineHeight);

    painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    painter.drawText(top, Qt::AlignCenter,
                     metrics.elidedText(m_previous, Qt::ElideLeft, top.width()));

    // The sung part in the text colour, the syllable just sung in the highlight colour.
    const QString sung = m_current.left(m_lastStart);
    const QString last = m_current.mid(m_lastStart);
    const int total = metrics.horizontalAdvance(m_current);
    int x = bottom.left() + std::max(0, (bottom.width() - total) / 2);
    const int baseline =
        bottom.top() + (bottom.height() + metrics.ascent() - metrics.descent()) / 2;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(x, baseline, sung);
    x += metrics.horizontalAdvance(sung);
    painter.setPen(palette().color(QPalette::Highlight));
    painter.drawText(x, baseline, last);
}

}  // namespace ui
