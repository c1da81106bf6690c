#pragma once
// A song's words as they are sung, in two lines: the line being sung below, the syllable just
// sung in the highlight colour, and the line before it above, dimmed. Words arrive one syllable
// at a time; a line ends when the next syllable would not fit the width.

#include <QString>
#include <QWidget>

namespace ui {

class LyricsView : public QWidget {
    Q_OBJECT

  public:
    explicit LyricsView(QWidget* parent = nullptr);

    void clear();
    void addSyllable(const QString& syllable);
    bool isEmpty() const { return m_current.isEmpty() && m_previous.isEmpty(); }

    QString previousLine() const { return m_previous; }
    QString currentLine() const { return m_current; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_previous;
    QString m_current;
    // Where the syllable just sung begins in the current line.
    qsizetype m_lastStart = 0;
};

}  // namespace ui
