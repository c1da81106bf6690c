#pragma once
// A file-save dialog placed in a window layout, beside the open dialogs: its title, filter and
// kind of file are layout data, it asks the dialog seam, and it starts in the folder last used
// for its kind of file. A name typed without one of the filter's extensions gets the chosen
// entry's, so the file's name always says what it holds; when a file of that name exists, the
// user is asked before it is replaced.

#include <QString>
#include <QWidget>

namespace ui {

class SaveDialog : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(QString filter READ filter WRITE setFilter)
    Q_PROPERTY(QString kind READ kind WRITE setKind)

  public:
    explicit SaveDialog(QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    // Qt's syntax, one extension per entry: "WAV (*.wav);;FLAC (*.flac)". The first entry's
    // extension is the suggested name's.
    QString filter() const { return m_filter; }
    void setFilter(const QString& filter) { m_filter = filter; }
    QString kind() const { return m_kind; }
    void setKind(const QString& kind) { m_kind = kind; }

    // Shows the dialog modally, suggesting baseName with the first entry's extension. True when
    // the user chose a file, which fileName() then holds; a cancelled dialog leaves it as it was.
    bool execute(const QString& baseName);
    QString fileName() const { return m_fileName; }

  private:
    QString m_title;
    QString m_filter;
    QString m_kind;
    QString m_fileName;
};

}  // namespace ui
