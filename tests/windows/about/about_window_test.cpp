// The About window: its reset on every showing, the guard of the credits run, the run's exact
// sequence of heights and tops, a second run, Close during a run, focus and Tab.
#include "about/form3.h"
#include "app/application.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Records every height the window takes and every top the credits text takes, as the widgets
// report them, and lets a test act when a given value comes by.
class Recorder : public QObject {
  public:
    Recorder(TForm3& form) : m_form(form) {
        form.installEventFilter(this);
        form.StaticText3->installEventFilter(this);
    }

    QList<int> heights;
    QList<int> tops;
    std::function<void(int height)> onHeight;
    std::function<void(int top)> onTop;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_form && event->type() == QEvent::Resize) {
            heights.append(m_form.height());
            if (onHeight) {
                onHeight(m_form.height());
            }
        } else if (watched == m_form.StaticText3 && event->type() == QEvent::Move) {
            tops.append(m_form.StaticText3->y());
            if (onTop) {
                onTop(m_form.StaticText3->y());
            }
        }
        return false;
    }

  private:
    TForm3& m_form;
};

QList<int> range(int from, int to) {
    QList<int> values;
    const int step = from <= to ? 1 : -1;
    for (int v = from; v != to + step; v += step) {
        values.append(v);
    }
    return values;
}

const QList<int> kRunHeights =
    range(186, 274) + QList<int>{275} + range(274, 186) + QList<int>{185};
const QList<int> kRunTops = range(274, 1) + QList<int>{0};

void showAndWait(TForm3& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

void typeCodeAfterOneTab(TForm3& form, const QString& text) {
    QTest::keyClick(&form, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.Edit1);
    QTest::keyClicks(form.Edit1, text);
    QCOMPARE(form.Edit1->text(), text);
}

void clickTitle(TForm3& form) {
    QTest::mouseClick(form.StaticText1, Qt::LeftButton, {}, QPoint(20, 20));
}

void expectIdleAfterShow(TForm3& form) {
    QCOMPARE(form.Edit1->text(), QString());
    QCOMPARE(form.height(), 185);
    QCOMPARE(form.StaticText3->y(), 275);
    QCOMPARE(CreditsRunning, false);
    QCOMPARE(form.focusWidget(), form.Button1);
}

// The offscreen platform warns on every change of a fixed window size; that says nothing here.
QtMessageHandler previousHandler = nullptr;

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

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect"))); }

    void layoutStacksTheCodeBoxAndCreditsBehindTheTexts() {
        TForm3 form;
        showAndWait(form);
        QCOMPARE(form.windowTitle(), QStringLiteral("About Orvalin"));
        QCOMPARE(form.size(), QSize(320, 185));
        QCOMPARE(form.StaticText1->text(), QStringLiteral("Orvalin"));
        QCOMPARE(form.Button1->text(), QStringLiteral("Close"));
        // Bottom first: credits, code box, title, about text, Close.
        const QList<QWidget*> order = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        const QList<QWidget*> expected = {form.StaticText3, form.Edit1, form.StaticText1,
                                          form.StaticText2, form.Button1};
        QCOMPARE(order, expected);
        QCOMPARE(form.childAt(form.Edit1->geometry().center()), form.StaticText2);
        QCOMPARE(form.childAt(form.Button1->geometry().center()), form.Button1);
        QCOMPARE(form.childAt(QPoint(20, 20)), form.StaticText1);
        QVERIFY(form.StaticText2->autoFillBackground());
        QVERIFY(form.StaticText1->autoFillBackground());
    }

    void textsAreThoseOfTheWindow() {
        TForm3 form;
        const QStringList about = form.StaticText2->text().split(QLatin1Char('\n'));
        QCOMPARE(about.size(), 9);
        QCOMPARE(about[0], QStringLiteral("Build 1.1.0.65 maintainence release"));
        QCOMPARE(about[1], QStringLiteral("This is a Brackwen open source Project."));
        QVERIFY(about[2].contains(QStringLiteral("LICENSE")));
        QCOMPARE(about[3], QString());
        QVERIFY(!about[4].isEmpty());
        QCOMPARE(about[5], QString());
        QCOMPARE(about[6], QStringLiteral("This program is based on Timidity."));
        QCOMPARE(about[7], QString());
        QVERIFY(about[8].startsWith(QString(32, QLatin1Char(' '))));
        QVERIFY(about[8].at(32) != QLatin1Char(' '));

        const QStringList credits = form.StaticText3->text().split(QLatin1Char('\n'));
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
        TForm3 form;
        showAndWait(form);
        expectIdleAfterShow(form);
        QTest::keyClick(&form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
        QTest::keyClick(&form, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.Button1);
        QTest::keyClick(&form, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
    }

    void closeHidesAndTheNextShowingResets_data() {
        QTest::addColumn<bool>("titleBar");
        QTest::newRow("Close button") << false;
        QTest::newRow("title-bar close") << true;
    }

    void closeHidesAndTheNextShowingResets() {
        QFETCH(bool, titleBar);
        TForm3 form;
        showAndWait(form);
        typeCodeAfterOneTab(form, QStringLiteral("abc"));
        if (titleBar) {
            QVERIFY(form.close());
        } else {
            QTest::mouseClick(form.Button1, Qt::LeftButton);
        }
        QVERIFY(form.isHidden());
        showAndWait(form);
        expectIdleAfterShow(form);
    }

    void showingAVisibleWindowDoesNotReset() {
        TForm3 form;
        showAndWait(form);
        typeCodeAfterOneTab(form, QStringLiteral("qx"));
        form.show();
        form.raise();
        QCOMPARE(form.Edit1->text(), QStringLiteral("qx"));
        QCOMPARE(QApplication::focusWidget(), form.Edit1);
    }

    void guardRefusesAnythingButTheExactCode_data() {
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
        TForm3 form;
        showAndWait(form);
        if (!text.isEmpty()) {
            typeCodeAfterOneTab(form, text);
        }
        Recorder recorder(form);
        clickTitle(form);
        QTest::qWait(20);
        QCOMPARE(recorder.heights, QList<int>());
        QCOMPARE(recorder.tops, QList<int>());
        QCOMPARE(form.height(), 185);
    }

    // One run with clicks on the title in every phase (all refused), then a second run from
    // where the first left off, closed in the middle.
    void creditsRunTwiceAndCloseDuringTheSecond() {
        TForm3 form;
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
            clicked[phase] = true;
            QTimer::singleShot(0, &form, [&] {
                runningAtClick.append(CreditsRunning);
                clickTitle(form);
            });
        };
        recorder.onHeight = [&](int h) {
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
        QCOMPARE(recorder.heights, kRunHeights);
        QCOMPARE(recorder.tops, kRunTops);
        QCOMPARE(clicked, QList<bool>({true, true, true, true}));
        QCOMPARE(runningAtClick, QList<bool>({true, true, true, true}));
        QCOMPARE(CreditsRunning, false);
        QCOMPARE(form.StaticText3->y(), 0);
        QCOMPARE(form.Edit1->text(), QStringLiteral("qxw"));

        // Second run: the credits jump from 0 to 274; Close hides the window at once and the run
        // goes on unseen to its end.
        recorder.heights.clear();
        recorder.tops.clear();
        bool hiddenWhileRunning = false;
        recorder.onHeight = nullptr;
        recorder.onTop = [&](int top) {
            if (top == 100) {
                QTimer::singleShot(0, &form, [&] {
                    QTest::mouseClick(form.Button1, Qt::LeftButton);
                    hiddenWhileRunning = form.isHidden() && CreditsRunning;
                });
            }
        };
        clickTitle(form);
        QVERIFY(hiddenWhileRunning);
        QCOMPARE(recorder.heights, range(186, 274) + QList<int>{275});
        QCOMPARE(recorder.tops, range(274, 100));
        QCOMPARE(CreditsRunning, false);
        QVERIFY(form.isHidden());

        showAndWait(form);
        expectIdleAfterShow(form);
    }
};

// Under the program's own application object, as the window runs in the program.
int main(int argc, char** argv) {
    app::Application application(argc, argv);
    AboutWindowTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "about_window_test.moc"
