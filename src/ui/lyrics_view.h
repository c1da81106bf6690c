#pragma once
// A song's words as they are sung, in two lines. Words laid out in timed lines show the line
// being sung above, its sung part in the highlight colour, and the next line below, dimmed; the
// position picks the line, so a seek or a pause shows the right one. Lines wider than the view
// are parted between words. Words that come only a syllable at a time as they are sung show the
// line being sung below, the syllable just sung highlighted, and the line before above it.

#include <QList>
#include <QString>
#include <QWidget>

namespace ui {

class LyricsView : public QWidget {
    Q_OBJECT

  public:
    explicit LyricsView(QWidget* parent = nullptr);

    void clear();

    // Words a syllable at a time as sung, blanks trimmed; ignored once timed lines exist.
    void addSyllable(const QString& syllable);

    // Timed words: startLine() opens a line, addTimedSyllable() adds to it a syllable with the
    // blanks that join it to its neighbours or part it from them.
    void startLine();
    void addTimedSyllable(double seconds, const QString& text);
    bool hasTimedLines() const { return !m_timed.isEmpty(); }
    // The music's position, which picks the line shown and its sung part.
    void setPosition(double seconds);

    bool isEmpty() const {
        return m_current.isEmpty() && m_previous.isEmpty() && m_timed.isEmpty();
    }

    // The line being sung, as shown.
    QString currentLine() const;
    // Timed: the start of the line being sung that is sung by the position.
    QString sungPart() const;
    // Timed: the line after the one being sung.
    QString nextLine() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct TimedSyllable {
        double seconds = 0.0;
        bool startsLine = false;
        QString text;
    };
    // A line as shown: syllables [first, end) of m_timed.
    struct Row {
        qsizetype first = 0;
        qsizetype end = 0;
    };

    const QList<Row>& rows() const;
    // The row being sung (or the first before any is), -1 for none.
    qsizetype currentRow() const;
    QString rowText(qsizetype row, qsizetype* sungLength) const;
    void paintTimed(QPainter& painter);

    QString m_previous;
    QString m_current;
    // Where the syllable just sung begins in the current line.
    qsizetype m_lastStart = 0;

    QList<TimedSyllable> m_timed;
    double m_positionSeconds = 0.0;
    // Laid out for the width and font on first use after a change; rows kept while valid for
    // them are laid out again only from the last.
    mutable QList<Row> m_rows;
    mutable bool m_rowsValid = false;
};

}  // namespace ui
