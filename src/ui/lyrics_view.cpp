// Untimed words come with the blanks around each syllable trimmed, so they are set apart by a
// blank: a word sung in pieces reads "Hap py", never runs into the next word. Timed words carry
// their own blanks and read "Happy".

#include "ui/lyrics_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace ui {
namespace {

constexpr int kMargin = 4;

bool isBlank(QChar c) {
    return c.isSpace();
}

}  // namespace

LyricsView::LyricsView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LyricsView::clear() {
    m_previous.clear();
    m_current.clear();
    m_lastStart = 0;
    m_timed.clear();
    m_rows.clear();
    m_rowsValid = false;
    m_positionSeconds = 0.0;
    update();
}

void LyricsView::addSyllable(const QString& syllable) {
    const QString text = syllable.trimmed();
    if (text.isEmpty() || hasTimedLines()) {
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

void LyricsView::startLine() {
    if (m_timed.isEmpty() || !m_timed.last().text.isEmpty()) {
        m_timed.append({0.0, true, {}});
    }
}

void LyricsView::addTimedSyllable(double seconds, const QString& text) {
    // Kept in time order, which the search for the line being sung relies on.
    for (auto it = m_timed.crbegin(); it != m_timed.crend(); ++it) {
        if (!it->text.isEmpty()) {
            seconds = std::max(seconds, it->seconds);
            break;
        }
    }
    if (!m_timed.isEmpty() && m_timed.last().text.isEmpty()) {
        // The place startLine() kept.
        m_timed.last().seconds = seconds;
        m_timed.last().text = text;
    } else {
        m_timed.append({seconds, m_timed.isEmpty(), text});
    }
    m_rowsValid = false;
    update();
}

void LyricsView::setPosition(double seconds) {
    if (seconds != m_positionSeconds) {
        m_positionSeconds = seconds;
        if (hasTimedLines()) {
            update();
        }
    }
}

void LyricsView::resizeEvent(QResizeEvent* event) {
    m_rows.clear();
    m_rowsValid = false;
    QWidget::resizeEvent(event);
}

void LyricsView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_rows.clear();
        m_rowsValid = false;
    }
    QWidget::changeEvent(event);
}

// Each line of the song is parted, where it is wider than the view, before a syllable that
// starts a word, or before any syllable in a word wider than the view.
const QList<LyricsView::Row>& LyricsView::rows() const {
    if (m_rowsValid) {
        return m_rows;
    }
    // Syllables come at the end: only the last row can change, so the layout goes on from it.
    qsizetype rowStart = 0;
    if (!m_rows.isEmpty()) {
        rowStart = m_rows.last().first;
        m_rows.removeLast();
    }
    const QFontMetrics metrics = fontMetrics();
    const int room = width() - 2 * kMargin;
    qsizetype wordStart = -1;
    int rowWidth = 0;
    int widthBeforeWord = 0;
    for (qsizetype i = rowStart; i < m_timed.size(); ++i) {
        const TimedSyllable& syllable = m_timed[i];
        if (syllable.text.isEmpty()) {
            continue;  // a line opened but not filled
        }
        if (syllable.startsLine && i > rowStart) {
            m_rows.append({rowStart, i});
            rowStart = i;
            rowWidth = 0;
            wordStart = -1;
        }
        const int advance = metrics.horizontalAdvance(syllable.text);
        if (i > rowStart &&
            (isBlank(syllable.text.front()) ||
             isBlank(m_timed[i - 1].text.isEmpty() ? QChar(u' ') : m_timed[i - 1].text.back()))) {
            wordStart = i;
            widthBeforeWord = rowWidth;
        }
        if (i > rowStart && rowWidth + advance > room) {
            const qsizetype cut = wordStart > rowStart ? wordStart : i;
            m_rows.append({rowStart, cut});
            rowWidth = cut == i ? 0 : rowWidth - widthBeforeWord;
            rowStart = cut;
            wordStart = -1;
        }
        rowWidth += advance;
    }
    if (rowStart < m_timed.size()) {
        m_rows.append({rowStart, m_timed.size()});
    }
    m_rowsValid = true;
    return m_rows;
}

qsizetype LyricsView::currentRow() const {
    const QList<Row>& all = rows();
    if (all.isEmpty()) {
        return -1;
    }
    const auto after = std::upper_bound(
        all.begin(), all.end(), m_positionSeconds,
        [this](double seconds, const Row& row) { return seconds < m_timed[row.first].seconds; });
    return std::max<qsizetype>(0, (after - all.begin()) - 1);
}

QString LyricsView::rowText(qsizetype row, qsizetype* sungLength) const {
    const QList<Row>& all = rows();
    if (row < 0 || row >= all.size()) {
        if (sungLength != nullptr) {
            *sungLength = 0;
        }
        return {};
    }
    QString text;
    qsizetype sung = 0;
    for (qsizetype i = all[row].first; i < all[row].end; ++i) {
        text += m_timed[i].text;
        if (m_timed[i].seconds <= m_positionSeconds && !m_timed[i].text.isEmpty()) {
            sung = text.size();
        }
    }
    qsizetype lead = 0;
    while (lead < text.size() && isBlank(text[lead])) {
        ++lead;
    }
    const QString shown = text.mid(lead).trimmed();
    if (sungLength != nullptr) {
        *sungLength = std::clamp<qsizetype>(sung - lead, 0, shown.size());
    }
    return shown;
}

QString LyricsView::currentLine() const {
    return hasTimedLines() ? rowText(currentRow(), nullptr) : m_current;
}

QString LyricsView::sungPart() const {
    qsizetype sung = 0;
    const QString line = rowText(currentRow(), &sung);
    return line.left(sung);
}

QString LyricsView::nextLine() const {
    const qsizetype row = currentRow();
    return row < 0 ? QString() : rowText(row + 1, nullptr);
}

void LyricsView::paintTimed(QPainter& painter) {
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = (height() - 2) / 2;
    const QRect top(kMargin, 1, width() - 2 * kMargin, lineHeight);
    const QRect bottom(kMargin, 1 + lineHeight, width() - 2 * kMargin, lineHeight);
    const qsizetype row = currentRow();

    // The line being sung: its sung part in the highlight colour, the rest in the text colour.
    qsizetype sungLength = 0;
    const QString line = rowText(row, &sungLength);
    const int baseline = top.top() + (top.height() + metrics.ascent() - metrics.descent()) / 2;
    if (metrics.horizontalAdvance(line) > top.width()) {
        // One word wider than the view.
        painter.setPen(
            palette().color(sungLength > 0 ? QPalette::Highlight : QPalette::WindowText));
        painter.drawText(top, Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(line, Qt::ElideRight, top.width()));
    } else {
        const QString sung = line.left(sungLength);
        int x = top.left() + (top.width() - metrics.horizontalAdvance(line)) / 2;
        painter.setPen(palette().color(QPalette::Highlight));
        painter.drawText(x, baseline, sung);
        x += metrics.horizontalAdvance(sung);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(x, baseline, line.mid(sungLength));
    }

    painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    painter.drawText(bottom, Qt::AlignCenter,
                     metrics.elidedText(rowText(row + 1, nullptr), Qt::ElideRight, bottom.width()));
}

void LyricsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (hasTimedLines()) {
        paintTimed(painter);
        return;
    }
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
