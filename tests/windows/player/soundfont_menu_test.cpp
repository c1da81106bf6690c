// The SoundFont menu: the state that start-up derives from timidity.cfg, the preset and custom
// commands that rewrite it, and "Advanced...".

#include "config/config_file.h"
#include "player/form1.h"
#include "player_test_support.h"
#include "soundfonts/form2.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using testing_support::ScriptedDialogs;

namespace {

// Check marks of MenuItem8, MenuItem9, MenuItem11, MenuItem18, then MenuItem11 enabled.
QString menuState(const TForm1& form) {
    QString s;
    for (const bool on :
         {form.MenuItem8->isChecked(), form.MenuItem9->isChecked(), form.MenuItem11->isChecked(),
          form.MenuItem18->isChecked(), form.MenuItem11->isEnabled()}) {
        s += on ? u'1' : u'0';
    }
    return s;
}

QByteArray fileFor(std::vector<std::string> names) {
    return QByteArray::fromStdString(app::config::formatFile(names));
}

QByteArray configBytes() {
    QFile file(app::config::kFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void writeConfig(const QByteArray& bytes) {
    QFile file(app::config::kFileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

const QString design = QStringLiteral("00000");
const QString microsoft = QStringLiteral("10000");
const QString timidi = QStringLiteral("01000");
const QString custom = QStringLiteral("00101");
const QString advanced = QStringLiteral("00010");

}  // namespace

class SoundFontMenuTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void startupState_data();
    void startupState();
    void missingFileAtStartup();
    void presets_data();
    void presets();
    void customSoundFont_data();
    void customSoundFont();
    void customItemDoesNothing();
    void failedWriteKeepsMenu();
    void advancedClearsMarksAndShowsWindowOnce();

  private:
    testing_support::ConfigFolder m_folder;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<TForm2> m_form2;

    TForm1& form() { return *m_form; }
    void createForm() { m_form = std::make_unique<TForm1>(); }
};

void SoundFontMenuTest::init() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form2 = std::make_unique<TForm2>();
    Form2 = m_form2.get();
    writeConfig(fileFor({"TimGM6mb.sf2"}));
}

void SoundFontMenuTest::cleanup() {
    m_form.reset();
    Form2 = nullptr;
    m_form2.reset();
    m_dialogs.reset();
    QFile::remove(app::config::kFileName);
    QDir().rmdir(app::config::kFileName);
}

void SoundFontMenuTest::startupState_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("caption");
    const QString plain = QStringLiteral("Custom SoundFont");
    QTest::newRow("TiMidi GS") << fileFor({"TimGM6mb.sf2"}) << timidi << plain;
    QTest::newRow("Microsoft GS") << fileFor({"MicrosoftGS.sf2"}) << microsoft << plain;
    QTest::newRow("other name") << fileFor({"/fonts/My Font.sf2"}) << custom
                                << "Custom SoundFont: /fonts/My Font.sf2";
    QTest::newRow("preset by full path")
        << fileFor({"/fonts/TimGM6mb.sf2"}) << custom << "Custom SoundFont: /fonts/TimGM6mb.sf2";
    QTest::newRow("trailing blank")
        << QByteArray("dir .\r\ndir .\r\n\r\nsoundfont TimGM6mb.sf2 \r\n\r\n") << custom
        << "Custom SoundFont: TimGM6mb.sf2 ";
    QTest::newRow("LF only") << QByteArray("dir .\ndir .\n\nsoundfont MicrosoftGS.sf2\n")
                             << microsoft << plain;
    QTest::newRow("three lines") << QByteArray("dir .\r\ndir .\r\n\r\n") << custom
                                 << "Custom SoundFont: ";
    QTest::newRow("empty file") << QByteArray() << custom << "Custom SoundFont: ";
    QTest::newRow("empty list") << fileFor({}) << custom << "Custom SoundFont: ";
    QTest::newRow("two entries, TiMidi first")
        << fileFor({"TimGM6mb.sf2", "/fonts/b.sf2"}) << advanced << plain;
    QTest::newRow("UTF-8 name") << fileFor({"/fonts/Ünïcode.sf2"}) << custom
                                << "Custom SoundFont: /fonts/Ünïcode.sf2";
}

void SoundFontMenuTest::startupState() {
    QFETCH(QByteArray, file);
    QFETCH(QString, state);
    QFETCH(QString, caption);
    writeConfig(file);
    createForm();
    QCOMPARE(menuState(form()), state);
    QCOMPARE(form().MenuItem11->text(), caption);
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(configBytes(), file);  // reading leaves the file alone
}

void SoundFontMenuTest::missingFileAtStartup() {
    QFile::remove(app::config::kFileName);
    createForm();
    QCOMPARE(m_dialogs->messages.size(), 1);
    QVERIFY(m_dialogs->messages.first().text.startsWith(QStringLiteral("File not found.\n\n")));
    QCOMPARE(menuState(form()), design);
    QCOMPARE(form().MenuItem11->text(), QStringLiteral("Custom SoundFont"));
    QVERIFY(!form().AutoPlay);
    QVERIFY(!form().RepeatMode);
}

void SoundFontMenuTest::presets_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("state");
    QTest::newRow("Microsoft GS") << "MenuItem8" << fileFor({"MicrosoftGS.sf2"}) << microsoft;
    QTest::newRow("TiMidi GS") << "MenuItem9" << fileFor({"TimGM6mb.sf2"}) << timidi;
}

void SoundFontMenuTest::presets() {
    QFETCH(QString, item);
    QFETCH(QByteArray, file);
    QFETCH(QString, state);
    // From the Custom state, whose caption the presets put back to the plain one.
    writeConfig(fileFor({"/fonts/x.sf2"}));
    createForm();
    form().findChild<QAction*>(item)->trigger();
    QCOMPARE(configBytes(), file);
    QCOMPARE(menuState(form()), state);
    QCOMPARE(form().MenuItem11->text(), QStringLiteral("Custom SoundFont"));
}

void SoundFontMenuTest::customSoundFont_data() {
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow(".sf2") << std::optional<QString>("/fonts/second one.sf2") << true;
    QTest::newRow("just .sf2") << std::optional<QString>(".sf2") << true;
    QTest::newRow(".SF2") << std::optional<QString>("/fonts/SECOND.SF2") << false;
    QTest::newRow(".sf3") << std::optional<QString>("/fonts/second.sf3") << false;
    QTest::newRow("short") << std::optional<QString>("sf2") << false;
    QTest::newRow("cancelled") << std::optional<QString>() << false;
}

void SoundFontMenuTest::customSoundFont() {
    QFETCH(std::optional<QString>, answer);
    QFETCH(bool, accepted);
    createForm();
    // An earlier choice in the same dialog, then the one under test.
    m_dialogs->answerFile(QStringLiteral("/fonts/first.sf2"));
    form().MenuItem10->trigger();
    m_dialogs->answerFile(answer);
    form().MenuItem10->trigger();

    QCOMPARE(m_dialogs->fileRequests.last().title, QStringLiteral("Open SoundFont File"));
    QCOMPARE(m_dialogs->fileRequests.last().filter, QStringLiteral("SoundFont (*.sf2)"));
    const QString expected = accepted ? *answer : QStringLiteral("/fonts/first.sf2");
    QCOMPARE(configBytes(), fileFor({expected.toStdString()}));
    QCOMPARE(menuState(form()), custom);
    QCOMPARE(form().MenuItem11->text(), QStringLiteral("Custom SoundFont: ") + expected);
    QVERIFY(!form().MenuItem10->isChecked());
}

void SoundFontMenuTest::customItemDoesNothing() {
    writeConfig(fileFor({"/fonts/x.sf2"}));
    createForm();
    form().MenuItem11->trigger();
    QCOMPARE(menuState(form()), custom);
    QCOMPARE(configBytes(), fileFor({"/fonts/x.sf2"}));
}

void SoundFontMenuTest::failedWriteKeepsMenu() {
    createForm();
    QCOMPARE(menuState(form()), timidi);
    // A folder in the file's place: the write fails whoever runs the test.
    QVERIFY(QFile::remove(app::config::kFileName));
    QVERIFY(QDir().mkdir(app::config::kFileName));
    QMetaObject::invokeMethod(form().MenuItem8, &QAction::trigger, Qt::QueuedConnection);
    QTRY_COMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(menuState(form()), timidi);
}

void SoundFontMenuTest::advancedClearsMarksAndShowsWindowOnce() {
    writeConfig(fileFor({"/fonts/x.sf2"}));
    createForm();
    QSignalSpy shown(Form2, &TForm2::shown);
    form().MenuItem18->trigger();
    // The three marks go; the custom item keeps its caption and enabled state, and "Advanced..."
    // does not mark itself.
    QCOMPARE(menuState(form()), QStringLiteral("00001"));
    QCOMPARE(form().MenuItem11->text(), QStringLiteral("Custom SoundFont: /fonts/x.sf2"));
    QVERIFY(Form2->isVisible());
    QCOMPARE(shown.size(), 1);
    QCOMPARE(configBytes(), fileFor({"/fonts/x.sf2"}));

    // Again while the window is open: marks cleared again, the window neither reloaded nor raised.
    form().MenuItem9->trigger();
    QCOMPARE(menuState(form()), timidi);
    form().MenuItem18->trigger();
    QCOMPARE(menuState(form()), QStringLiteral("00000"));
    QCOMPARE(shown.size(), 1);
}

ORVALIN_TEST_MAIN(SoundFontMenuTest)
#include "soundfont_menu_test.moc"
