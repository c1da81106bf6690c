// The console panel's fold animation, the help box and the About entry of the player window.

#include "about/about_window.h"
#include "player/player_window.h"
#include "player_test_support.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <memory>

using testsupport::PlayerControls;
using testsupport::ScriptedDialogs;

namespace {

// Records every height a widget takes.
class HeightRecorder : public QObject {
  public:
    explicit HeightRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QList<int> heights;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            heights.append(static_cast<QResizeEvent*>(event)->size().height());
        }
        return QObject::eventFilter(watched, event);
    }
};

QList<int> range(int from, int to, int step) {
    QList<int> values;
    for (int h = from; step > 0 ? h <= to : h >= to; h += step) {
        values.append(h);
    }
    return values;
}

}  // namespace

class ConsoleHelpTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void unfoldAndFold();
    void clickDuringAnimation();
    void clientAreaAtLargeFont();
    void helpText();
    void aboutShowsOneWindowOnce();

  private:
    testsupport::ConfigFolder m_folder;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<about::AboutWindow> m_about;
    std::unique_ptr<player::PlayerWindow> m_form;
    std::unique_ptr<PlayerControls> m_ui;
    player::PlayerWindow& form() { return *m_form; }
    PlayerControls& ui() { return *m_ui; }
};

void ConsoleHelpTest::init() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<player::PlayerWindow>();
    m_ui = std::make_unique<PlayerControls>(form());
    m_about = std::make_unique<about::AboutWindow>();
    form().setOtherWindows(nullptr, m_about.get());
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
}

void ConsoleHelpTest::cleanup() {
    m_ui.reset();
    m_form.reset();
    m_about.reset();
    m_dialogs.reset();
}

void ConsoleHelpTest::unfoldAndFold() {
    ui().consoleMemo->setPlainText(QStringLiteral("captured\nwhile folded"));
    const QPoint topLeft = form().pos();
    // The client area beneath the menu bar, whatever the menu bar's height.
    HeightRecorder recorder(form().centralWidget());

    ui().showConsoleAction->trigger();
    QVERIFY(ui().showConsoleAction->isChecked());
    // 135 is the height already, so the first step changes nothing.
    QCOMPARE(recorder.heights, range(140, 410, 5));
    QCOMPARE(form().width(), 509);
    QCOMPARE(form().pos(), topLeft);
    // The whole console is in view.
    QVERIFY(form().centralWidget()->height() >= ui().consoleMemo->geometry().bottom());

    recorder.heights.clear();
    ui().showConsoleAction->trigger();
    QVERIFY(!ui().showConsoleAction->isChecked());
    QCOMPARE(recorder.heights, range(405, 135, -5));
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("captured\nwhile folded"));
}

void ConsoleHelpTest::clickDuringAnimation() {
    // A second click nested in the first animation runs the opposite one to its end; then the
    // first goes on to its own end: the height and the mark end out of step.
    QTimer::singleShot(15, [&] { ui().showConsoleAction->trigger(); });
    ui().showConsoleAction->trigger();
    QCOMPARE(form().centralWidget()->height(), 410);
    QVERIFY(!ui().showConsoleAction->isChecked());

    // The third click jumps to its start value and puts the two back in step.
    HeightRecorder recorder(form().centralWidget());
    ui().showConsoleAction->trigger();
    QCOMPARE(recorder.heights.first(), 135);
    QCOMPARE(form().centralWidget()->height(), 410);
    QVERIFY(ui().showConsoleAction->isChecked());
}

// A large font makes the menu bar far higher than usual: the client area keeps its heights, and
// every control that should be in view is.
void ConsoleHelpTest::clientAreaAtLargeFont() {
    const QFont before = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    QFont large = before;
    large.setPixelSize(40);
    QApplication::setFont(large);
    player::PlayerWindow window;
    const PlayerControls ui(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(ui.mainMenu->height() > 40);

    const QWidget* client = window.centralWidget();
    QCOMPARE(client->height(), 135);
    QCOMPARE(client->geometry().bottom(), window.height() - 1);
    for (const QWidget* control :
         {static_cast<QWidget*>(ui.fileLabel), static_cast<QWidget*>(ui.playButton),
          static_cast<QWidget*>(ui.stopButton), static_cast<QWidget*>(ui.convertButton)}) {
        QVERIFY2(client->rect().contains(control->geometry()), qPrintable(control->objectName()));
    }
    QVERIFY(!client->rect().intersects(ui.consoleMemo->geometry()));

    ui.showConsoleAction->trigger();
    QCOMPARE(client->height(), 410);
    QCOMPARE(client->geometry().bottom(), window.height() - 1);
    QVERIFY(client->rect().contains(ui.consoleMemo->geometry()));
}

void ConsoleHelpTest::helpText() {
    ui().helpAction->trigger();
    QCOMPARE(m_dialogs->messages.size(), 1);
    const auto& box = m_dialogs->messages.first();
    QCOMPARE(box.caption, QStringLiteral("Orvalin Help"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.text.toUtf8(),
             QByteArray("Orvalin Help\n"
                        "You can open a file by dropping a file into this application or use "
                        "File-Open.\n"
                        "Then you can play it or convert it to a wave file.\n"
                        "The wave file output folder is the same as the source file folder.\n"
                        "\n"
                        "The player supports SoundFont Technology.\n"
                        "You can change the SoundFont used by the player by using the SoundFont "
                        "Menu.\n"));
}

void ConsoleHelpTest::aboutShowsOneWindowOnce() {
    QSignalSpy shown(m_about.get(), &about::AboutWindow::shown);
    ui().aboutAction->trigger();
    QVERIFY(m_about->isVisible());
    QCOMPARE(shown.size(), 1);
    // Already shown: brought to the front only, without a second reset.
    ui().aboutAction->trigger();
    QVERIFY(m_about->isVisible());
    QCOMPARE(shown.size(), 1);
    const auto windows = QApplication::topLevelWidgets();
    QCOMPARE(
        std::count_if(windows.begin(), windows.end(),
                      [](const QWidget* w) { return qobject_cast<const about::AboutWindow*>(w); }),
        1);
}

QTEST_MAIN(ConsoleHelpTest)
#include "console_help_test.moc"
