// The Advanced Sound Font Settings window against real timidity.cfg files in a temporary current
// folder: the bottom-up rows, each list operation and what OK writes, reloading on showing, the
// failures, and the full list.
#include "soundfonts/sound_font_list_window.h"
#include "ui/dialogs.h"
#include "window_controls.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

using testsupport::control;

// The window under test with its controls, found by the names its layout gives them.
struct ListWindow : soundfonts::SoundFontListWindow {
    // These initialisers run after the base window's constructor, so the children it created can
    // be looked up. control ends the whole run when a name or type doesn't match, so a test can
    // use these pointers without a null check. The window owns the widgets; the pointers are valid
    // only as long as it lives.
    QListWidget* soundFontList = control<QListWidget>(*this, "soundFontList");
    QPushButton* addButton = control<QPushButton>(*this, "addButton");
    QPushButton* removeButton = control<QPushButton>(*this, "removeButton");
    QPushButton* upButton = control<QPushButton>(*this, "upButton");
    QPushButton* downButton = control<QPushButton>(*this, "downButton");
    // One pixel wide, no handler: it only takes the focus in its turn.
    QPushButton* idleButton = control<QPushButton>(*this, "idleButton");
    QPushButton* okButton = control<QPushButton>(*this, "okButton");
    QPushButton* cancelButton = control<QPushButton>(*this, "cancelButton");
    QLabel* noteLabel = control<QLabel>(*this, "noteLabel");
};

// Answers file dialogs from a queue (a null string or nothing queued = cancelled) and every message
// box with OK, recording what was asked.
class ScriptedDialogs : public ui::Dialogs {
  public:
    // Constructing the object installs it as the target of every request made through ui::Dialogs,
    // and the destructor uninstalls it. Create it before showing a window or clicking anything
    // that may ask, and keep only one alive: a second one's destructor would clear the
    // registration for both.
    ScriptedDialogs() { ui::setDialogs(this); }
    ~ScriptedDialogs() override { ui::setDialogs(nullptr); }
    // A copy would be registered nowhere, yet its destructor would still reset the dialogs to null
    // under the original.
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    std::optional<QString> openFile(QWidget*, const QString& title, const QString&,
                                    const QString& filter) override {
        // Recorded before the answer is looked at, so a cancelled dialog leaves an entry too. The
        // form is title, bar, filter.
        fileRequests.append(title + u'|' + filter);
        // Answers are used in the order they were queued. Null, not empty, means cancel: an empty
        // but non-null string would be returned as a chosen file.
        const QString answer = files.isEmpty() ? QString() : files.takeFirst();
        if (answer.isNull()) {
            return std::nullopt;
        }
        return answer;
    }

    // The window writes no file through a dialog: a request shows in fileRequests.
    std::optional<SaveChoice> saveFile(QWidget*, const QString& title, const QString&,
                                       const QString& filter) override {
        fileRequests.append(title + u'|' + filter);
        return std::nullopt;
    }

    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon icon, const QString& caption,
                                        const QString& text,
                                        QMessageBox::StandardButtons) override {
        // The three lists grow together, so one index describes the same box in messages, icons
        // and captions.
        messages.append(text);
        icons.append(icon);
        captions.append(caption);
        return QMessageBox::Ok;
    }

    QStringList files;  // a null string cancels
    QStringList fileRequests;
    QStringList messages;
    QStringList captions;
    QList<QMessageBox::Icon> icons;
};

// The exact bytes of a config file, with names in file order, which is the reverse of the rows on
// screen. For A alone the result is two "dir ." lines, a blank line, "soundfont A" and a closing
// blank line, each ended by CR LF. Tests use it both to write the input and to check the output.
QByteArray fileFor(const QStringList& names) {
    QByteArray bytes = "dir .\r\ndir .\r\n\r\n";
    for (const QString& name : names) {
        bytes += "soundfont " + name.toUtf8() + "\r\n";
    }
    return bytes + "\r\n";
}

// The relative name resolves against the current folder, which init has moved to a temporary one.
// QIODevice::Text is left out so that the CR LF pairs reach the disk untouched. A failing check in
// a helper like this marks the test as failed but returns only from the helper.
void writeConfig(const QByteArray& bytes) {
    QFile file(QStringLiteral("timidity.cfg"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The marker text keeps a file that can't be opened apart from one that is empty. Reading without
// QIODevice::Text keeps the line ends, so the result can be compared byte for byte with fileFor.
QByteArray readConfig() {
    QFile file(QStringLiteral("timidity.cfg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Texts from top to bottom as displayed, so the last name in the file comes first.
QStringList rows(const ListWindow& form) {
    QStringList result;
    for (int i = 0; i < form.soundFontList->count(); ++i) {
        result.append(form.soundFontList->item(i)->text());
    }
    return result;
}

// numbered(3) gives /fonts/1.sf2, /fonts/2.sf2 and /fonts/3.sf2; the differing numbers make a lost
// or misplaced row show up in a comparison.
QStringList numbered(int count) {
    QStringList names;
    for (int i = 1; i <= count; ++i) {
        names.append(QStringLiteral("/fonts/%1.sf2").arg(i));
    }
    return names;
}

QStringList reversed(QStringList list) {
    std::reverse(list.begin(), list.end());
    return list;
}

void showAndWait(ListWindow& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

// Row r counted from 1 at the top, selected with the mouse.
void selectRow(ListWindow& form, int r) {
    // item gives null for a row that doesn't exist, so the check has to come before the rectangle
    // is asked for. visualItemRect is in viewport coordinates, which is why the click goes to the
    // viewport and not to the list widget.
    QListWidgetItem* item = form.soundFontList->item(r - 1);
    QVERIFY(item);
    QTest::mouseClick(form.soundFontList->viewport(), Qt::LeftButton, {},
                      form.soundFontList->visualItemRect(item).center());
    // Confirms that the click selected exactly this row, so a later mismatch comes from the
    // operation under test and not from a missed click.
    QCOMPARE(form.soundFontList->selectedItems(), QList<QListWidgetItem*>{item});
}

// Runs operations written as "select R", "add PATH", "add-cancel", "remove", "up", "down".
void run(ListWindow& form, ScriptedDialogs& dialogs, const QStringList& ops) {
    for (const QString& op : ops) {
        // Everything after the first space, so a path may contain spaces: "add /f/A b.sf2" gives
        // "/f/A b.sf2". For a bare word such as "remove" it is empty.
        const QString arg = op.section(u' ', 1);
        if (op.startsWith(QStringLiteral("select "))) {
            selectRow(form, arg.toInt());
        } else if (op.startsWith(QStringLiteral("add "))) {
            // The answer must be queued before the click, because the dialog is asked while the
            // click is being handled. If the window refuses the add without asking, the answer
            // stays in the queue for the next request.
            dialogs.files.append(arg);
            QTest::mouseClick(form.addButton, Qt::LeftButton);
        } else if (op == QStringLiteral("add-cancel")) {
            dialogs.files.append(QString());
            QTest::mouseClick(form.addButton, Qt::LeftButton);
        } else if (op == QStringLiteral("remove")) {
            QTest::mouseClick(form.removeButton, Qt::LeftButton);
        } else if (op == QStringLiteral("up")) {
            QTest::mouseClick(form.upButton, Qt::LeftButton);
        } else if (op == QStringLiteral("down")) {
            QTest::mouseClick(form.downButton, Qt::LeftButton);
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown operation ") + op));
        }
    }
}

}  // namespace

// Qt Test calls the private slots by name through the meta-object: init and cleanup surround each
// test function and each of its data rows, and a slot ending in _data supplies the rows for the
// slot it is named after. No test depends on what another left on disk, since each starts in a
// new, empty folder.
class SoundFontsWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        // Qt reports a failed string-based or automatic connection only as a warning at run time;
        // this turns such a warning into a test failure.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        // Must be read before the folder changes, or cleanup would have nowhere to return to.
        m_previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }

    void cleanup() {
        // Leave the folder first: Windows won't delete a directory that is a process's current
        // one, and reset deletes the temporary folder with its contents.
        QDir::setCurrent(m_previous);
        m_dir.reset();
    }

    void layout() {
        ListWindow form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Advanced Sound Font Settings"));
        QCOMPARE(form.size(), QSize(350, 258));
        QCOMPARE(form.soundFontList->selectionMode(), QAbstractItemView::SingleSelection);
        const QList<QPushButton*> buttons = {form.addButton,   form.removeButton, form.upButton,
                                             form.downButton,  form.idleButton,   form.okButton,
                                             form.cancelButton};
        const QStringList captions = {QStringLiteral("Add"),     QStringLiteral("Remove"),
                                      QStringLiteral("Up"),      QStringLiteral("Down"),
                                      QStringLiteral("Button5"), QStringLiteral("OK"),
                                      QStringLiteral("Cancel")};
        // buttons and captions are matched by index, so a button added to one list needs its
        // caption at the same place in the other.
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->text(), captions[i]);
            // Both flags matter: a button with autoDefault becomes the default once it has the
            // focus in a dialog, even if it wasn't marked as default.
            QVERIFY(!buttons[i]->isDefault() && !buttons[i]->autoDefault());
            // The idle button is too small to show anything; every other caption shows whole.
            if (buttons[i] != form.idleButton) {
                QVERIFY2(testsupport::showsWholeText(*buttons[i]), qPrintable(captions[i]));
            }
        }
        // The idle button is a sliver, there only to take the focus in its turn (below).
        QVERIFY(form.idleButton->width() <= 1);
        QCOMPARE(form.noteLabel->text(),
                 QStringLiteral("Note: The Sound Font above is used first."));
        QVERIFY(testsupport::showsWholeText(*form.noteLabel));

        // Tab order: the list, then the buttons in layout order, the tiny idle button included.
        writeConfig(fileFor({}));
        ScriptedDialogs dialogs;
        showAndWait(form);
        form.activateWindow();
        // Keyboard focus exists only in the active window; without this wait focusWidget could be
        // null when the Tab keys are sent.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.soundFontList->setFocus();
        QList<QWidget*> chain = {form.soundFontList};
        for (int i = 0; i < buttons.size(); ++i) {
            // Each Tab goes to the widget that has the focus at that moment. Seven presses after
            // the list give a chain of eight, ending on Cancel without wrapping round.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            chain.append(QApplication::focusWidget());
        }
        QCOMPARE(chain, (QList<QWidget*>{form.soundFontList, form.addButton, form.removeButton,
                                         form.upButton, form.downButton, form.idleButton,
                                         form.okButton, form.cancelButton}));
    }

    // inFile and written are in file order, expectedRows from the top of the screen. With A, B, C
    // in the file the rows read C, B, A, so "select 1" picks C, the last line of the file.
    void operationsShowAndWrite_data() {
        QTest::addColumn<QStringList>("inFile");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<QStringList>("written");

        const QStringList abc = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        const QStringList ab = {QStringLiteral("A"), QStringLiteral("B")};
        // Decodes the literals as UTF-8, which the row with umlauts relies on.
        const auto l = [](std::initializer_list<const char*> items) {
            QStringList list;
            for (const char* item : items) {
                list.append(QString::fromUtf8(item));
            }
            return list;
        };

        QTest::newRow("shown bottom-up, written back unchanged")
            << abc << QStringList() << l({"C", "B", "A"}) << abc;
        QTest::newRow("add goes on top and last")
            << abc << l({"add /f/D.sf2"}) << l({"/f/D.sf2", "C", "B", "A"})
            << l({"A", "B", "C", "/f/D.sf2"});
        QTest::newRow("remove the top row")
            << abc << l({"select 1", "remove"}) << l({"B", "A"}) << l({"A", "B"});
        QTest::newRow("remove the bottom row")
            << abc << l({"select 3", "remove"}) << l({"C", "B"}) << l({"B", "C"});
        QTest::newRow("remove a middle row")
            << abc << l({"select 2", "remove"}) << l({"C", "A"}) << l({"A", "C"});
        QTest::newRow("up on the top row")
            << abc << l({"select 1", "up"}) << l({"C", "B", "A"}) << abc;
        QTest::newRow("down on the bottom row")
            << abc << l({"select 3", "down"}) << l({"C", "B", "A"}) << abc;
        // Row 2 of C, B, A is B; moving it up gives B, C, A on screen, which is A, C, B when read
        // from the bottom for the file.
        QTest::newRow("up in the middle")
            << abc << l({"select 2", "up"}) << l({"B", "C", "A"}) << l({"A", "C", "B"});
        QTest::newRow("down in the middle")
            << abc << l({"select 2", "down"}) << l({"C", "A", "B"}) << l({"B", "A", "C"});
        QTest::newRow("two rows: up on the bottom row")
            << ab << l({"select 2", "up"}) << l({"A", "B"}) << l({"B", "A"});
        QTest::newRow("two rows: down on the top row")
            << ab << l({"select 1", "down"}) << l({"A", "B"}) << l({"B", "A"});
        QTest::newRow("one row: up and down")
            << l({"A"}) << l({"select 1", "up", "select 1", "down"}) << l({"A"}) << l({"A"});
        QTest::newRow("empty list")
            << QStringList() << QStringList() << QStringList() << QStringList();
        QTest::newRow("remove the only row")
            << l({"A"}) << l({"select 1", "remove"}) << QStringList() << QStringList();
        // Duplicates are legal: each add makes its own row and its own line. The space in the name
        // also checks that it is written without quoting.
        QTest::newRow("the same SoundFont twice")
            << l({"A"}) << l({"add /f/A b.sf2", "add /f/A b.sf2"})
            << l({"/f/A b.sf2", "/f/A b.sf2", "A"}) << l({"A", "/f/A b.sf2", "/f/A b.sf2"});
        QTest::newRow("cancelled add after a good one")
            << l({"A"}) << l({"add /f/D.sf2", "add-cancel"}) << l({"/f/D.sf2", "A"})
            << l({"A", "/f/D.sf2"});
        // The match is case-sensitive and needs the dot, so .SF2, .SF3 and a plain "sf2" are
        // dropped. Each still uses up one dialog answer, and no message box appears.
        QTest::newRow("endings other than .sf2 and .sf3 are ignored")
            << l({"A"})
            << l({"add /f/D.SF2", "add /f/D.sf2x", "add sf2", "add /f/D.sf", "add /f/D.SF3"})
            << l({"A"}) << l({"A"});
        QTest::newRow("an SF3 file")
            << l({"A"}) << l({"add /f/E.sf3"}) << l({"/f/E.sf3", "A"}) << l({"A", "/f/E.sf3"});
        QTest::newRow("a bare .sf2 is a name")
            << QStringList() << l({"add .sf2"}) << l({".sf2"}) << l({".sf2"});
        QTest::newRow("non-ASCII name kept as UTF-8")
            << QStringList() << l({"add /f/Über Klänge.sf2"}) << l({"/f/Über Klänge.sf2"})
            << l({"/f/Über Klänge.sf2"});
        // Depends on a newly shown window having no selection, which the test function checks
        // before running the operations.
        QTest::newRow("no row selected: remove, up and down do nothing")
            << abc << l({"remove", "up", "down"}) << l({"C", "B", "A"}) << abc;
        // Row 3 is A; up gives C, A, B and clears the selection, so remove and down have nothing
        // to act on. Had A stayed selected, the remove would have left C, B.
        QTest::newRow("a change clears the selection")
            << abc << l({"select 3", "up", "remove", "down"}) << l({"C", "A", "B"})
            << l({"B", "A", "C"});
    }

    void operationsShowAndWrite() {
        QFETCH(QStringList, inFile);
        QFETCH(QStringList, ops);
        QFETCH(QStringList, expectedRows);
        QFETCH(QStringList, written);

        writeConfig(fileFor(inFile));
        ScriptedDialogs dialogs;
        ListWindow form;
        showAndWait(form);
        QVERIFY(form.soundFontList->selectedItems().isEmpty());
        run(form, dialogs, ops);
        QCOMPARE(rows(form), expectedRows);
        QCOMPARE(readConfig(), fileFor(inFile));  // nothing written before OK

        QTest::mouseClick(form.okButton, Qt::LeftButton);
        QVERIFY(form.isHidden());
        QCOMPARE(readConfig(), fileFor(written));
        // Ignored endings, cancelled dialogs and buttons pressed without a selection must all stay
        // silent.
        QCOMPARE(dialogs.messages, QStringList());
        // Covers cancelled and ignored requests too; for rows without an add the loop has nothing
        // to check.
        for (const QString& request : dialogs.fileRequests) {
            QCOMPARE(request, QStringLiteral("Open Sound Font file|SoundFont (*.sf2 *.sf3)"));
        }
    }

    void emptyListWritesTheEighteenByteFile() {
        writeConfig(fileFor({QStringLiteral("A")}));
        ScriptedDialogs dialogs;
        ListWindow form;
        showAndWait(form);
        selectRow(form, 1);
        QTest::mouseClick(form.removeButton, Qt::LeftButton);
        QTest::mouseClick(form.okButton, Qt::LeftButton);
        // Spelled out instead of calling fileFor, so the fixed part of the format is pinned
        // independently of the helper. Two lines of 7 bytes and two bare line ends of 2 make 18.
        QCOMPARE(readConfig(), QByteArray("dir .\r\ndir .\r\n\r\n\r\n"));
    }

    void hidingWithoutOkDiscardsEdits_data() {
        QTest::addColumn<bool>("titleBar");
        QTest::newRow("Cancel") << false;
        QTest::newRow("title-bar close") << true;
    }

    void hidingWithoutOkDiscardsEdits() {
        QFETCH(bool, titleBar);
        const QByteArray original = fileFor({QStringLiteral("A"), QStringLiteral("B")});
        writeConfig(original);
        ScriptedDialogs dialogs;
        ListWindow form;
        showAndWait(form);
        // The add makes the rows D, B, A; row 3 is then A, and removing it leaves D, B. The edit
        // thus changes both ends of the list before it is discarded.
        run(form, dialogs,
            {QStringLiteral("add /f/D.sf2"), QStringLiteral("select 3"), QStringLiteral("remove")});
        QCOMPARE(rows(form), (QStringList{QStringLiteral("/f/D.sf2"), QStringLiteral("B")}));
        if (titleBar) {
            // close sends the same close event as the title-bar button and returns true only if
            // the window accepted it.
            QVERIFY(form.close());
        } else {
            QTest::mouseClick(form.cancelButton, Qt::LeftButton);
        }
        QVERIFY(form.isHidden());
        QCOMPARE(readConfig(), original);

        // The window object is the same one, so the old rows can only come back by reading the
        // file again.
        showAndWait(form);
        QCOMPARE(rows(form), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
    }

    void showingAVisibleWindowDoesNotReload() {
        writeConfig(fileFor({QStringLiteral("A")}));
        ScriptedDialogs dialogs;
        ListWindow form;
        showAndWait(form);
        writeConfig(fileFor({QStringLiteral("X"), QStringLiteral("Y")}));
        // The window is already visible, so this call must change nothing. A reload would show Y,
        // X from the file just rewritten.
        form.show();
        QCOMPARE(rows(form), QStringList{QStringLiteral("A")});
    }

    void unreadableFileOnShowing_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << false << QStringLiteral("File not found");
        QTest::newRow("a folder in its place") << true << QStringLiteral("Access denied");
    }

    // The error box, the window shown all the same, the rows of the last showing kept while the
    // list itself is empty: OK then writes no SoundFont and the stale rows cannot be edited.
    void unreadableFileOnShowing() {
        QFETCH(bool, folder);
        QFETCH(QString, message);
        writeConfig(fileFor({QStringLiteral("A"), QStringLiteral("B")}));
        ScriptedDialogs dialogs;
        ListWindow form;
        showAndWait(form);
        // Hiding the window makes the next show a new showing, which is what triggers the read.
        // The rows B, A from this first one are the stale rows checked below.
        QTest::mouseClick(form.cancelButton, Qt::LeftButton);

        QVERIFY(QFile::remove(QStringLiteral("timidity.cfg")));
        if (folder) {
            // A directory of that name exists but can't be opened as a file, which gives the
            // second reason text.
            QVERIFY(QDir().mkdir(QStringLiteral("timidity.cfg")));
        }
        showAndWait(form);
        // The first showing read a good file and added no message, so this one belongs to the
        // second showing.
        QCOMPARE(dialogs.messages.size(), 1);
        // The reason, then which file in which folder.
        const QString where =
            QStringLiteral(": \"timidity.cfg\" in the folder \"%1\".").arg(QDir::currentPath());
        // Only the beginning is compared, up to "Press OK"; the rest of the wording is free to
        // change.
        QVERIFY2(dialogs.messages[0].startsWith(message + where + QStringLiteral("\n\nPress OK")),
                 qPrintable(dialogs.messages[0]));
        QCOMPARE(dialogs.captions, QStringList{QStringLiteral("Orvalin")});
        QVERIFY(form.isVisible());
        const QStringList stale = {QStringLiteral("B"), QStringLiteral("A")};
        QCOMPARE(rows(form), stale);

        run(form, dialogs, {QStringLiteral("select 1"), QStringLiteral("up")});
        run(form, dialogs, {QStringLiteral("select 2"), QStringLiteral("down")});
        run(form, dialogs, {QStringLiteral("select 2"), QStringLiteral("remove")});
        // The rows on screen say nothing about the list behind them, so the list is checked
        // directly after the three button presses.
        QVERIFY(form.soundFonts().empty());

        if (folder) {
            // The folder has to go before OK, since no file can be created under its name. In the
            // other case OK creates the missing file itself.
            QVERIFY(QDir().rmdir(QStringLiteral("timidity.cfg")));
        }
        QTest::mouseClick(form.okButton, Qt::LeftButton);
        QVERIFY(form.isHidden());
        QCOMPARE(readConfig(), fileFor({}));
    }

    void failedOkKeepsTheWindowAndTheList() {
        const QByteArray original = fileFor({QStringLiteral("A")});
        writeConfig(original);
        ScriptedDialogs dialogs;
        ListWindow form;
        showAndWait(form);
        run(form, dialogs, {QStringLiteral("add /f/D.sf2")});
        // Taking away write permission sets the read-only attribute on Windows: the file still
        // opens for reading, so readConfig works below, but saving fails.
        QVERIFY(QFile::setPermissions(QStringLiteral("timidity.cfg"),
                                      QFileDevice::ReadOwner | QFileDevice::ReadGroup));

        QTest::mouseClick(form.okButton, Qt::LeftButton);
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages[0].startsWith(QStringLiteral("Access denied: ")),
                 qPrintable(dialogs.messages[0]));
        QVERIFY(form.isVisible());
        QCOMPARE(rows(form), (QStringList{QStringLiteral("/f/D.sf2"), QStringLiteral("A")}));
        // A failed save must leave the old bytes whole, not a truncated file.
        QCOMPARE(readConfig(), original);

        // Once the file may be written again, OK writes the kept list.
        QVERIFY(QFile::setPermissions(QStringLiteral("timidity.cfg"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QTest::mouseClick(form.okButton, Qt::LeftButton);
        QVERIFY(form.isHidden());
        // The added name sits on top of the screen list and so comes last in the file.
        QCOMPARE(readConfig(), fileFor({QStringLiteral("A"), QStringLiteral("/f/D.sf2")}));
    }

    void fullListRefusesAddAndSaysWhy() {
        writeConfig(fileFor(numbered(50)));
        ScriptedDialogs dialogs;
        ListWindow form;
        showAndWait(form);
        QCOMPARE(rows(form), reversed(numbered(50)));

        // Queued although this first click should never reach the dialog; the answer is still
        // waiting when the second click, after the remove, asks for a file.
        dialogs.files.append(QStringLiteral("/f/D.sf2"));
        QTest::mouseClick(form.addButton, Qt::LeftButton);
        QCOMPARE(dialogs.fileRequests, QStringList());  // refused before the dialog
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY(dialogs.messages[0].contains(QStringLiteral("50")));
        QCOMPARE(dialogs.icons, QList<QMessageBox::Icon>{QMessageBox::Information});
        QCOMPARE(form.soundFontList->count(), 50);

        // Row 1 is /fonts/50.sf2. With it gone there are 49 names, one below the limit, so the
        // next add is let through and brings the count back to 50.
        run(form, dialogs, {QStringLiteral("select 1"), QStringLiteral("remove")});
        QTest::mouseClick(form.addButton, Qt::LeftButton);
        // Exactly one request in total shows that the refused click asked for nothing.
        QCOMPARE(dialogs.fileRequests.size(), 1);
        QCOMPARE(form.soundFontList->item(0)->text(), QStringLiteral("/f/D.sf2"));
        QCOMPARE(form.soundFontList->count(), 50);
    }

    // More than 50 names in a hand-edited file: all are shown and OK writes all of them back.
    void longerFileLosesNothing() {
        // The limit of 50 applies to adding, not to loading or saving. Starting above it also
        // shows that Add is refused beyond 50 and not just at exactly 50.
        writeConfig(fileFor(numbered(53)));
        ScriptedDialogs dialogs;
        ListWindow form;
        showAndWait(form);
        QCOMPARE(rows(form), reversed(numbered(53)));
        QTest::mouseClick(form.addButton, Qt::LeftButton);
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.fileRequests, QStringList());

        QTest::mouseClick(form.okButton, Qt::LeftButton);
        QCOMPARE(readConfig(), fileFor(numbered(53)));

        // A shorter file shown next leaves no trace of the longer one.
        writeConfig(fileFor({QStringLiteral("A")}));
        // OK has hidden the window, so this showing reads the new file; 52 of the 53 rows have to
        // disappear.
        showAndWait(form);
        QCOMPARE(rows(form), QStringList{QStringLiteral("A")});
        QTest::mouseClick(form.okButton, Qt::LeftButton);
        QCOMPARE(readConfig(), fileFor({QStringLiteral("A")}));
    }

  private:
    // Optional because a QTemporaryDir creates its folder when constructed and deletes it when
    // destroyed; emplace and reset let init and cleanup choose both moments.
    std::optional<QTemporaryDir> m_dir;
    QString m_previous;
};

// Provides a main with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SoundFontsWindowTest)

#include "soundfonts_window_test.moc"
