// Conversion to WAV from the button and from the File menu, against a fake engine: the
// converting state, the console left alone or filled, start errors, and conversions meeting
// Play in both nestings.

#include "platform/process.h"
#include "player/player_window.h"
#include "player_test_support.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <functional>
#include <memory>

using testsupport::FakeEngine;
using testsupport::PlayerControls;
using testsupport::ScriptedDialogs;

namespace {

// The Play and Stop buttons, then File > Play and File > Stop.
QString playControls(const PlayerControls& ui) {
    QString s;
    for (const bool on : {ui.playButton->isEnabled(), ui.stopButton->isEnabled(),
                          ui.playAction->isEnabled(), ui.stopAction->isEnabled()}) {
        s += on ? u'1' : u'0';
    }
    return s;
}

// Caption of the Convert button, then that button and File > Convert to Wav enabled.
QString convertControls(const PlayerControls& ui) {
    return ui.convertButton->text() + u' ' + (ui.convertButton->isEnabled() ? u'1' : u'0') +
           (ui.convertAction->isEnabled() ? u'1' : u'0');
}

void at(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, Qt::PreciseTimer, fn);
}

}  // namespace

class ConversionTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void variants_data();
    void convertingStateAndConsole_data() { variants_data(); }
    void convertingStateAndConsole();
    void menuVariantWaitsForCaptureWhenEngineEndsAtOnce();
    void startError_data() { variants_data(); }
    void startError();
    void waitsForEveryEngine();
    void playDuringConversionEndsIt();
    void conversionNestedInsideWaitingPlay();

  private:
    testsupport::ConfigFolder m_files;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<FakeEngine> m_engine;
    std::unique_ptr<player::PlayerWindow> m_form;
    std::unique_ptr<PlayerControls> m_ui;

    player::PlayerWindow& form() { return *m_form; }
    PlayerControls& ui() { return *m_ui; }
    QString fileA() const { return m_files.filePath(QStringLiteral("song a.mid")); }
    void openFile(const QString& name) {
        m_dialogs->answerFile(name);
        ui().openAction->trigger();
    }
    // Starts the variant the way a user does, through its control.
    void convert(bool menu) {
        if (menu) {
            ui().convertAction->trigger();
        } else {
            QTest::mouseClick(ui().convertButton, Qt::LeftButton);
        }
    }
};

void ConversionTest::init() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_engine = std::make_unique<FakeEngine>();
    m_form = std::make_unique<player::PlayerWindow>();
    m_ui = std::make_unique<PlayerControls>(form());
    form().setEngine(m_engine->folder(), m_engine->imageName());
    form().show();
    openFile(fileA());
}

void ConversionTest::cleanup() {
    m_ui.reset();
    m_form.reset();
    m_engine.reset();
    m_dialogs.reset();
}

void ConversionTest::variants_data() {
    QTest::addColumn<bool>("menu");
    QTest::newRow("button") << false;
    QTest::newRow("menu") << true;
}

void ConversionTest::convertingStateAndConsole() {
    QFETCH(bool, menu);
    m_engine->behave(2000, "rendering song a.mid\n");
    ui().consoleMemo->setPlainText(QStringLiteral("before"));
    const QString playBefore = playControls(ui());
    QString during;
    at(800, [&] { during = convertControls(ui()); });
    convert(menu);

    QCOMPARE(during, QStringLiteral("Converting... 00"));
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
    QCOMPARE(playControls(ui()), playBefore);
    QCOMPARE(ui().consoleMemo->toPlainText(),
             menu ? QStringLiteral("rendering song a.mid") : QStringLiteral("before"));
    QCOMPARE(m_engine->runs(), (QList<QStringList>{{fileA(), QStringLiteral("-Ow")}}));
    QVERIFY(!form().engineRunning());
}

void ConversionTest::menuVariantWaitsForCaptureWhenEngineEndsAtOnce() {
    m_engine->behave(0, "error: not a MIDI file\n", 0, 1);
    ui().convertAction->trigger();
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("error: not a MIDI file"));
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
}

void ConversionTest::startError() {
    QFETCH(bool, menu);
    form().setEngine(m_files.path() + QStringLiteral("/gone/"), m_engine->imageName());
    ui().consoleMemo->setPlainText(QStringLiteral("kept"));
    // Through the event loop, so the error reaches the application's catch point.
    if (menu) {
        QMetaObject::invokeMethod(ui().convertAction, &QAction::trigger, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(ui().convertButton, &QAbstractButton::click,
                                  Qt::QueuedConnection);
    }
    QTRY_COMPARE(m_dialogs->messages.size(), 1);
    QVERIFY(m_dialogs->messages.first().text.startsWith(
        QStringLiteral("Failed to execute %1/gone/%2 \"%3\" -Ow : 2 (%4).\n\n")
            .arg(m_files.path(), m_engine->imageName(), fileA(),
                 testsupport::systemMessage(ENOENT))));
    QCOMPARE(convertControls(ui()), QStringLiteral("Converting... 00"));
    QCOMPARE(ui().consoleMemo->toPlainText(), QStringLiteral("kept"));

    // Opening a file enables both again; the caption stays until a conversion ends.
    openFile(fileA());
    QCOMPARE(convertControls(ui()), QStringLiteral("Converting... 11"));
}

void ConversionTest::waitsForEveryEngine() {
    m_engine->behave(1500);
    m_engine->startOwn();  // started by another player
    m_engine->behave(0);
    QString afterOwnEngineEnded;
    at(900, [&] { afterOwnEngineEnded = convertControls(ui()); });
    ui().convertButton->click();
    QCOMPARE(afterOwnEngineEnded, QStringLiteral("Converting... 00"));
    QVERIFY(!form().engineRunning());
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
}

void ConversionTest::playDuringConversionEndsIt() {
    m_engine->behave(30000);
    QString afterNestedPlay;
    at(800, [&] {
        m_engine->behave(100);
        ui().playButton->click();
        afterNestedPlay = convertControls(ui());
    });
    QElapsedTimer clock;
    clock.start();
    ui().convertButton->click();
    QVERIFY2(clock.elapsed() < 10000, "the conversion was not cut short");
    QCOMPARE(afterNestedPlay, QStringLiteral("Converting... 00"));
    QCOMPARE(m_engine->runs(),
             (QList<QStringList>{{fileA(), QStringLiteral("-Ow")},
                                 {fileA(), QStringLiteral("-Od"), QStringLiteral("--remote")}}));
    QCOMPARE(convertControls(ui()), QStringLiteral("Convert to Wav 11"));
}

void ConversionTest::conversionNestedInsideWaitingPlay() {
    m_engine->behave(1500);
    QString playWhenConversionReturned;
    QString convertWhenConversionReturned;
    bool playEngineGone = false;
    at(700, [&] {
        m_engine->behave(2000);
        ui().convertAction->trigger();
        playWhenConversionReturned = playControls(ui());
        convertWhenConversionReturned = convertControls(ui());
        playEngineGone = !form().engineRunning();
    });
    ui().playButton->click();

    // The conversion waited for both engines; Play's end ran only after it had returned.
    QVERIFY(playEngineGone);
    QCOMPARE(playWhenConversionReturned, QStringLiteral("0101"));
    QCOMPARE(convertWhenConversionReturned, QStringLiteral("Convert to Wav 11"));
    QCOMPARE(playControls(ui()), QStringLiteral("1010"));
    QCOMPARE(m_engine->runs().size(), 2);
}

QTEST_MAIN(ConversionTest)
#include "conversion_test.moc"
