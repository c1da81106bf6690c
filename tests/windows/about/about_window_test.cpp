// The About window: its reset on every showing, the guard of the credits run, the run's exact
// sequence of heights and tops, a second run, Close during a run, focus and Tab.
#include "about/about_window.h"
#include "window_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using testsupport::control;

// The window under test with its controls, found by the names its layout gives them.
struct About : about::AboutWindow {
    // The base class is built first, so the window's children already exist when these
    // initialisers look them up by object name.
    QLabel* titleLabel = control<QLabel>(*this, "titleLabel");
    QLabel* aboutLabel = control<QLabel>(*this, "aboutLabel");
    QLabel* creditsLabel = control<QLabel>(*this, "creditsLabel");
    QLineEdit* codeEdit = control<QLineEdit>(*this, "codeEdit");
    QPushButton* closeButton = control<QPushButton>(*this, "closeButton");
};

// Records every height the window takes and every top the credits text takes, as the widgets
// report them, and lets a test act when a given value comes by.
class Recorder : public QObject {
  public:
    // Create it after the window has been shown, so that the moves and resizes of the showing
    // itself stay out of the lists.
    Recorder(About& form) : m_form(form) {
        form.installEventFilter(this);
        form.creditsLabel->installEventFilter(this);
    }

    QList<int> heights;
    QList<int> tops;
    std::function<void(int height)> onHeight;
    std::function<void(int top)> onTop;

  protected:
    // Qt sends these events once the geometry has changed, so the widgets already report the new
    // values. Each value is stored before its callback runs, and returning false lets the widget
    // handle the event as usual. A hidden window gets no such events until it is shown again, so a
    // run then leaves no trace here.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_form && event->type() == QEvent::Resize) {
            heights.append(m_form.height());
            if (onHeight) {
                onHeight(m_form.height());
            }
        } else if (watched == m_form.creditsLabel && event->type() == QEvent::Move) {
            tops.append(m_form.creditsLabel->y());
            if (onTop) {
                onTop(m_form.creditsLabel->y());
            }
        }
        return false;
    }

  private:
    About& m_form;
};

QList<int> range(int from, int to) {
    QList<int> values;
    const int step = from <= to ? 1 : -1;
    // Both ends are included and the direction follows from their order: range(3, 1) gives 3, 2,
    // 1, and equal ends give one value.
    for (int v = from; v != to + step; v += step) {
        values.append(v);
    }
    return values;
}

// The window starts at 185, grows by one to 275 and shrinks back, so 185 appears only at the end
// and 275 only once: 89 + 1 + 89 + 1 makes 180 heights.
const QList<int> kRunHeights =
    range(186, 274) + QList<int>{275} + range(274, 186) + QList<int>{185};
// The credits start at 275, level with the bottom edge of the fully grown window, so the first
// recorded move is to 274.
const QList<int> kRunTops = range(274, 1) + QList<int>{0};

// The focus checks need an active window, not just a visible one. A failed QVERIFY returns from
// this helper alone, so the caller continues although the test is marked as failed.
void showAndWait(About& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

// Works only while Close has the focus, as it does right after a showing. The box lies behind the
// about text, so a click would not reach it.
void typeCodeAfterOneTab(About& form, const QString& text) {
    QTest::keyClick(&form, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.codeEdit);
    QTest::keyClicks(form.codeEdit, text);
    QCOMPARE(form.codeEdit->text(), text);
}

// A click that starts a run returns only once the run has ended, with events processed meanwhile,
// which is why tests can compare the recorded values on the next line.
void clickTitle(About& form) {
    QTest::mouseClick(form.titleLabel, Qt::LeftButton, {}, QPoint(20, 20));
}

void expectIdleAfterShow(About& form) {
    QCOMPARE(form.codeEdit->text(), QString());
    QCOMPARE(form.height(), 185);
    QCOMPARE(form.creditsLabel->y(), 275);
    QCOMPARE(form.creditsRunning(), false);
    QCOMPARE(form.focusWidget(), form.closeButton);
}

// The offscreen platform warns on every change of a fixed window size; that says nothing here.
QtMessageHandler previousHandler = nullptr;

// Everything else must go on to the handler found at installation, which is the test library's own
// and the one that applies failOnWarning.
void dropSizeHintNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.contains(QStringLiteral("does not support propagateSizeHints"))) {
        previousHandler(type, context, text);
    }
}

}  // namespace

class AboutWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(dropSizeHintNotes); }

    // Set before each test because Qt Test drops these patterns when a test function ends. A
    // failed connect only logs a warning, which would otherwise go unnoticed.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect"))); }

    void layoutStacksTheCodeBoxAndCreditsBehindTheTexts() {
        About form;
        showAndWait(form);
        QCOMPARE(form.windowTitle(), QStringLiteral("About Orvalin"));
        QCOMPARE(form.size(), QSize(320, 185));
        QCOMPARE(form.titleLabel->text(), QStringLiteral("Orvalin"));
        QCOMPARE(form.closeButton->text(), QStringLiteral("Close"));
        // Every text shows whole: the credits too, once they have scrolled into view.
        for (const QLabel* label : {form.titleLabel, form.aboutLabel, form.creditsLabel}) {
            QVERIFY2(testsupport::showsWholeText(*label), qPrintable(label->objectName()));
        }
        QVERIFY(testsupport::showsWholeText(*form.closeButton));
        // Bottom first: credits, code box, title, about text, Close.
        const QList<QWidget*> order = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        const QList<QWidget*> expected = {form.creditsLabel, form.codeEdit, form.titleLabel,
                                          form.aboutLabel, form.closeButton};
        QCOMPARE(order, expected);
        // childAt returns the topmost child at a point, so this proves that the about text covers
        // the code box.
        QCOMPARE(form.childAt(form.codeEdit->geometry().center()), form.aboutLabel);
        QCOMPARE(form.childAt(form.closeButton->geometry().center()), form.closeButton);
        QCOMPARE(form.childAt(QPoint(20, 20)), form.titleLabel);
        // Both labels must paint their own background; otherwise the code box and the passing
        // credits would show through.
        QVERIFY(form.aboutLabel->autoFillBackground());
        QVERIFY(form.titleLabel->autoFillBackground());
    }

    void textsAreThoseOfTheWindow() {
        About form;
        const QStringList about = form.aboutLabel->text().split(QLatin1Char('\n'));
        QCOMPARE(about.size(), 9);
        QCOMPARE(about[0], QStringLiteral("Build 1.1.0.65 maintainence release"));
        QCOMPARE(about[1], QStringLiteral("This is a Brackwen open source Project."));
        QVERIFY(about[2].contains(QStringLiteral("LICENSE")));
        QCOMPARE(about[3], QString());
        QVERIFY(!about[4].isEmpty());
        QCOMPARE(about[5], QString());
        QCOMPARE(about[6], QStringLiteral("Sound by the Orvalin synthesizer engine."));
        QCOMPARE(about[7], QString());
        // Together these two checks ask for exactly 32 leading spaces.
        QVERIFY(about[8].startsWith(QString(32, QLatin1Char(' '))));
        QVERIFY(about[8].at(32) != QLatin1Char(' '));

        const QStringList credits = form.creditsLabel->text().split(QLatin1Char('\n'));
        QCOMPARE(credits.size(), 12);
        QCOMPARE(credits[1], QStringLiteral("an open, friendly coder"));
        QCOMPARE(credits[2], QString());
        QCOMPARE(credits[3], QStringLiteral("Open Softwares"));
        QCOMPARE(credits[7], QStringLiteral("Orvalin"));
        QCOMPARE(credits[10], QString());
        for (int line : {0, 4, 5, 6, 8, 9, 11}) {
            QVERIFY2(!credits[line].isEmpty(), qPrintable(QString::number(line)));
        }
    }

    void showingFocusesCloseAndTabReachesTheCodeBox() {
        About form;
        showAndWait(form);
        expectIdleAfterShow(form);
        QTest::keyClick(&form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.codeEdit);
        QTest::keyClick(&form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.closeButton);
        QTest::keyClick(&form, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form.codeEdit);
    }

    void closeHidesAndTheNextShowingResets_data() {
        QTest::addColumn<bool>("titleBar");
        QTest::newRow("Close button") << false;
        QTest::newRow("title-bar close") << true;
    }

    void closeHidesAndTheNextShowingResets() {
        QFETCH(bool, titleBar);
        About form;
        showAndWait(form);
        typeCodeAfterOneTab(form, QStringLiteral("abc"));
        if (titleBar) {
            QVERIFY(form.close());
        } else {
            QTest::mouseClick(form.closeButton, Qt::LeftButton);
        }
        QVERIFY(form.isHidden());
        showAndWait(form);
        expectIdleAfterShow(form);
    }

    void showingAVisibleWindowDoesNotReset() {
        About form;
        showAndWait(form);
        typeCodeAfterOneTab(form, QStringLiteral("qx"));
        // The window is already visible, so show does not lead to a new showing and the reset must
        // not happen.
        form.show();
        form.raise();
        QCOMPARE(form.codeEdit->text(), QStringLiteral("qx"));
        QCOMPARE(QApplication::focusWidget(), form.codeEdit);
    }

    void guardRefusesAnythingButTheExactCode_data() {
        // Each row misses qxw in one way, so that a guard that trims, ignores case or compares
        // only a prefix would fail.
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("upper case") << QStringLiteral("QXW");
        QTest::newRow("trailing space") << QStringLiteral("qxw ");
        QTest::newRow("leading space") << QStringLiteral(" qxw");
        QTest::newRow("longer") << QStringLiteral("qxwz");
        QTest::newRow("shorter") << QStringLiteral("qx");
    }

    void guardRefusesAnythingButTheExactCode() {
        QFETCH(QString, text);
        About form;
        showAndWait(form);
        if (!text.isEmpty()) {
            typeCodeAfterOneTab(form, text);
        }
        Recorder recorder(form);
        clickTitle(form);
        // Gives a run that was started by mistake time to produce a first step before the lists
        // are checked.
        QTest::qWait(20);
        QCOMPARE(recorder.heights, QList<int>());
        QCOMPARE(recorder.tops, QList<int>());
        QCOMPARE(form.height(), 185);
    }

    // One run with clicks on the title in every phase (all refused), then a second run from
    // where the first left off, closed in the middle.
    void creditsRunTwiceAndCloseDuringTheSecond() {
        About form;
        showAndWait(form);
        typeCodeAfterOneTab(form, QStringLiteral("qxw"));

        Recorder recorder(form);
        // One click in each phase, each posted so that it arrives through a wait of the run.
        QList<bool> runningAtClick;
        enum Phase { Growing, Scrolling, Pause, Shrinking };
        QList<bool> clicked(4, false);
        const auto clickOnce = [&](Phase phase) {
            if (clicked[phase]) {
                return;
            }
            // Marked before the click is posted, so that a value seen again does not post a second
            // one.
            clicked[phase] = true;
            QTimer::singleShot(0, &form, [&] {
                runningAtClick.append(form.creditsRunning());
                clickTitle(form);
            });
        };
        recorder.onHeight = [&](int h) {
            // The run passes 200 twice. The pause in between tells the two apart: its click has
            // been posted by the time the window shrinks.
            if (h == 200) {
                clickOnce(clicked[Pause] ? Shrinking : Growing);
            }
        };
        recorder.onTop = [&](int top) {
            if (top == 150) {
                clickOnce(Scrolling);
            }
            if (top == 0) {
                clickOnce(Pause);
            }
        };
        clickTitle(form);
        // Both lists are compared in full, so a refused click that restarted the run or added a
        // step would show up as extra or different values.
        QCOMPARE(recorder.heights, kRunHeights);
        QCOMPARE(recorder.tops, kRunTops);
        QCOMPARE(clicked, QList<bool>({true, true, true, true}));
        QCOMPARE(runningAtClick, QList<bool>({true, true, true, true}));
        QCOMPARE(form.creditsRunning(), false);
        // The run leaves the credits at the top and the code in the box, so the second run can
        // start without typing it again.
        QCOMPARE(form.creditsLabel->y(), 0);
        QCOMPARE(form.codeEdit->text(), QStringLiteral("qxw"));

        // Second run: the credits jump from 0 to 274; Close hides the window at once and the run
        // goes on unseen to its end.
        recorder.heights.clear();
        recorder.tops.clear();
        bool hiddenWhileRunning = false;
        recorder.onHeight = nullptr;
        recorder.onTop = [&](int top) {
            if (top == 100) {
                QTimer::singleShot(0, &form, [&] {
                    QTest::mouseClick(form.closeButton, Qt::LeftButton);
                    hiddenWhileRunning = form.isHidden() && form.creditsRunning();
                });
            }
        };
        clickTitle(form);
        QVERIFY(hiddenWhileRunning);
        // The window was hidden when the credits had reached 100, and hidden widgets get no resize
        // or move events. The full growth is therefore recorded, but neither the rest of the
        // scroll nor the shrinking.
        QCOMPARE(recorder.heights, range(186, 274) + QList<int>{275});
        QCOMPARE(recorder.tops, range(274, 100));
        QCOMPARE(form.creditsRunning(), false);
        QVERIFY(form.isHidden());

        showAndWait(form);
        expectIdleAfterShow(form);
    }
};

QTEST_MAIN(AboutWindowTest)
#include "about_window_test.moc"
