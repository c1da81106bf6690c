// The error box: its text, shown as plain text, OK going on, Cancel ending the program with
// code 0.

#include "ui/error_box.h"
#include "player_test_support.h"

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <stdexcept>

using testsupport::ScriptedDialogs;

namespace {

// A handler as the windows write them: its error ends it and goes to the error box.
void failingHandler(const char* message) try { throw std::runtime_error(message); } catch (...) {
    ui::reportCurrentException();
}

}  // namespace

class ErrorBoxTest : public QObject {
    Q_OBJECT

  private slots:
    void text_data();
    void text();
    void showsMessagesAsWritten();
    void okGoesOnFromTheWaitFurtherOut();
    void cancelEndsProgramWithCodeZero();
};

void ErrorBoxTest::text_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("no full stop") << "File not found"
                                  << "File not found.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("other end") << "Failed to execute x : 2!"
                               << "Failed to execute x : 2!.";
    QTest::newRow("empty") << ""
                           << ".";
}

void ErrorBoxTest::text() {
    QFETCH(QString, message);
    QFETCH(QString, firstLine);
    QCOMPARE(ui::errorBoxText(message), firstLine +
                                            "\n\nPress OK to ignore and risk data corruption.\n"
                                            "Press Cancel to kill the program.");
}

// The real box, not the tests' stand-in: a file named like markup shows as it is written.
void ErrorBoxTest::showsMessagesAsWritten() {
    const QString name = QStringLiteral("Failed to execute /x/<b>song</b>&amp;.mid : 2");
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        format = box->textFormat();
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("Failed"))) {
                shown = label->text();
            }
        }
        box->button(QMessageBox::Ok)->click();
    });
    ui::showErrorBox(name);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(shown, ui::errorBoxText(name));
}

void ErrorBoxTest::okGoesOnFromTheWaitFurtherOut() {
    ScriptedDialogs dialogs;
    dialogs.answerMessages(QMessageBox::Ok);
    bool outerFinished = false;
    QTimer::singleShot(0, [&] {
        // A handler that waits; a nested one fails inside the wait.
        QTimer::singleShot(10, [] { failingHandler("File not found"); });
        QTest::qWait(100);
        outerFinished = true;
        QCoreApplication::quit();
    });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(outerFinished);
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages.first().caption, QStringLiteral("Orvalin"));
    QCOMPARE(dialogs.messages.first().icon, QMessageBox::Critical);
    QVERIFY(dialogs.messages.first().text.startsWith(QStringLiteral("File not found.\n\n")));
}

void ErrorBoxTest::cancelEndsProgramWithCodeZero() {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--cancel-child")});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Nothing after the box ran: not the rest of the handler, not the end of main.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("box\n"));
}

namespace {

// The child of cancelEndsProgramWithCodeZero: an error box answered with Cancel.
class CancelDialogs : public ScriptedDialogs {
  public:
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                        QMessageBox::StandardButtons) override {
        std::fputs("box\n", stdout);
        std::fflush(stdout);
        return QMessageBox::Cancel;
    }
};

int cancelChild(int argc, char** argv) {
    QApplication application(argc, argv);
    CancelDialogs dialogs;
    QTimer::singleShot(0, [] {
        failingHandler("boom");
        std::fputs("handler went on\n", stdout);
    });
    QTimer::singleShot(0, [] {
        std::fputs("went on\n", stdout);
        std::fflush(stdout);
    });
    const int code = QApplication::exec();
    std::fputs("main ended\n", stdout);
    return code == 0 ? 3 : code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--cancel-child") == 0) {
        return cancelChild(argc, argv);
    }
    QApplication application(argc, argv);
    ErrorBoxTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "error_box_test.moc"
