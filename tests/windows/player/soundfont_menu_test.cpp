// The SoundFont menu: the state that start-up derives from timidity.cfg, the preset and custom
// commands that rewrite it, and "Advanced...".

#include "config/config_file.h"
#include "player/player_window.h"
#include "player_test_support.h"
#include "soundfonts/sound_font_list_window.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using testsupport::PlayerControls;
using testsupport::ScriptedDialogs;

namespace {

// Check marks of Microsoft GS, TiMidi GS, Custom SoundFont and Advanced..., then Custom
// SoundFont enabled.
QString menuState(const PlayerControls& ui) {
    QString s;
    // Five digits in this fixed order, so "00101" reads as Custom SoundFont checked and enabled,
    // with both presets and "Advanced..." unmarked.
    for (const bool on : {ui.microsoftGsAction->isChecked(), ui.timidiGsAction->isChecked(),
                          ui.customSoundFontAction->isChecked(), ui.advancedAction->isChecked(),
                          ui.customSoundFontAction->isEnabled()}) {
        s += on ? u'1' : u'0';
    }
    return s;
}

// The program's own formatter makes the expected bytes, so comparisons with it prove which names
// were written and in what order, not that the layout is right. The rows of startupState_data()
// that spell out raw bytes cover the layout when it is read.
QByteArray fileFor(std::vector<std::string> names) {
    return QByteArray::fromStdString(app::config::formatFile(names));
}

// A file that can't be opened gives "(none)", which keeps it apart from a file that exists and is
// empty.
QByteArray configBytes() {
    QFile file(app::config::kFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// The file is closed, and so flushed, when the helper returns; a window created afterwards reads
// the complete bytes. A failed QVERIFY leaves only this helper, and the test that called it runs
// on.
void writeConfig(const QByteArray& bytes) {
    QFile file(app::config::kFileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The state before any configuration has been read: nothing marked and the custom item disabled.
const QString design = QStringLiteral("00000");
const QString microsoft = QStringLiteral("10000");
const QString timidi = QStringLiteral("01000");
// The mark and the enabled digit go together here: the custom item is enabled while it names a
// font, and the presets disable it again.
const QString custom = QStringLiteral("00101");
const QString advanced = QStringLiteral("00010");

}  // namespace

// init() gives each test row new scripted dialogs, a new list window and a one-entry file, but no
// player window. The test calls createForm() itself, because the window takes its menu state from
// the file while it is being built; a test that needs other contents must write them first.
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
    // One folder serves the whole run of this class, so whatever a test leaves under the
    // configuration's name would reach the next one unless cleanup() removes it.
    testsupport::ConfigFolder m_folder;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<player::PlayerWindow> m_form;
    std::unique_ptr<PlayerControls> m_ui;
    // The player window holds a plain pointer to this one, so it has to outlive m_form. The order
    // of resets in cleanup() ensures that, not the order of these members.
    std::unique_ptr<soundfonts::SoundFontListWindow> m_soundFontList;

    player::PlayerWindow& form() { return *m_form; }
    PlayerControls& ui() { return *m_ui; }
    // Must run before form() or ui() is used, since both dereference pointers that are null until
    // then.
    void createForm() {
        m_form = std::make_unique<player::PlayerWindow>();
        m_form->setOtherWindows(m_soundFontList.get(), nullptr);
        m_ui = std::make_unique<PlayerControls>(form());
    }
};

void SoundFontMenuTest::init() {
    // Qt reports a connection that can't be made only as a warning at run time; this turns such a
    // warning into a failed test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    // The dialogs have to be in place before a player window is built, because its constructor can
    // already report a missing file.
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_soundFontList = std::make_unique<soundfonts::SoundFontListWindow>();
    // Tests that write no file of their own therefore start in the TiMidi state, "01000".
    writeConfig(fileFor({"TimGM6mb.sf2"}));
}

void SoundFontMenuTest::cleanup() {
    // Users go before what they use: the controls belong to the form, the form points at the list
    // window, and the dialogs stay until no window is left to raise a message.
    m_ui.reset();
    m_form.reset();
    m_soundFontList.reset();
    m_dialogs.reset();
    QFile::remove(app::config::kFileName);
    // failedWriteKeepsMenu() leaves a folder under this name, which QFile::remove() can't delete.
    // Whichever of the two calls doesn't fit simply fails, and its result is ignored.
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
    // The whole entry is compared with the preset's name, so a path that merely ends in
    // TimGM6mb.sf2 counts as a custom font.
    QTest::newRow("preset by full path")
        << fileFor({"/fonts/TimGM6mb.sf2"}) << custom << "Custom SoundFont: /fonts/TimGM6mb.sf2";
    // The blank after the name is kept as part of it: the entry no longer equals the preset, and
    // the caption ends in the same blank.
    QTest::newRow("trailing blank")
        << QByteArray("dir .\r\ndir .\r\n\r\nsoundfont TimGM6mb.sf2 \r\n\r\n") << custom
        << "Custom SoundFont: TimGM6mb.sf2 ";
    // The reader takes lines with or without a carriage return; with one left on or expected, this
    // name would not match the preset.
    QTest::newRow("LF only") << QByteArray("dir .\ndir .\n\nsoundfont MicrosoftGS.sf2\n")
                             << microsoft << plain;
    // With no soundfont line the name is empty, yet the state is still custom, and the caption
    // stops after the colon and blank.
    QTest::newRow("three lines") << QByteArray("dir .\r\ndir .\r\n\r\n") << custom
                                 << "Custom SoundFont: ";
    QTest::newRow("empty file") << QByteArray() << custom << "Custom SoundFont: ";
    QTest::newRow("empty list") << fileFor({}) << custom << "Custom SoundFont: ";
    // A second entry decides for "Advanced..." even though the first one is a preset, and the
    // caption stays plain because no single font could be named.
    QTest::newRow("two entries, TiMidi first")
        << fileFor({"TimGM6mb.sf2", "/fonts/b.sf2"}) << advanced << plain;
    QTest::newRow("UTF-8 name") << fileFor({"/fonts/Ünïcode.sf2"}) << custom
                                << "Custom SoundFont: /fonts/Ünïcode.sf2";
}

void SoundFontMenuTest::startupState() {
    QFETCH(QByteArray, file);
    QFETCH(QString, state);
    QFETCH(QString, caption);
    // Replaces the file from init() before the window exists, as the state is derived while it is
    // built.
    writeConfig(file);
    createForm();
    QCOMPARE(menuState(ui()), state);
    QCOMPARE(ui().customSoundFontAction->text(), caption);
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(configBytes(), file);  // reading leaves the file alone
}

void SoundFontMenuTest::missingFileAtStartup() {
    QFile::remove(app::config::kFileName);
    createForm();
    QCOMPARE(m_dialogs->messages.size(), 1);
    // Which file, in which folder: the current folder decides which timidity.cfg it is.
    QCOMPARE(m_dialogs->messages.first().text,
             QStringLiteral("File not found: \"timidity.cfg\" in the folder \"%1\".\n\n"
                            "Press OK to ignore and risk data corruption.\n"
                            "Press Cancel to kill the program.")
                 .arg(QDir::currentPath()));
    // Without a file nothing is derived, so marks and caption stay as they were designed, unlike
    // an empty file, which gives the custom state.
    QCOMPARE(menuState(ui()), design);
    QCOMPARE(ui().customSoundFontAction->text(), QStringLiteral("Custom SoundFont"));
    QVERIFY(!form().autoPlay());
    QVERIFY(!form().repeatMode());
}

void SoundFontMenuTest::presets_data() {
    // The action's object name, by which presets() finds it in the window.
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("state");
    QTest::newRow("Microsoft GS") << "microsoftGsAction" << fileFor({"MicrosoftGS.sf2"})
                                  << microsoft;
    QTest::newRow("TiMidi GS") << "timidiGsAction" << fileFor({"TimGM6mb.sf2"}) << timidi;
}

void SoundFontMenuTest::presets() {
    QFETCH(QString, item);
    QFETCH(QByteArray, file);
    QFETCH(QString, state);
    // From the Custom state, whose caption the presets put back to the plain one.
    writeConfig(fileFor({"/fonts/x.sf2"}));
    createForm();
    form().findChild<QAction*>(item)->trigger();
    // The chosen preset replaces the earlier entry instead of being added to it.
    QCOMPARE(configBytes(), file);
    QCOMPARE(menuState(ui()), state);
    QCOMPARE(ui().customSoundFontAction->text(), QStringLiteral("Custom SoundFont"));
}

void SoundFontMenuTest::customSoundFont_data() {
    // An empty optional stands for a cancelled dialog.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow(".sf2") << std::optional<QString>("/fonts/second one.sf2") << true;
    // The ending alone is enough: these four characters pass, while "sf2" without its dot is
    // refused below. The case of the ending counts too, so .SF2 and .SF3 are refused.
    QTest::newRow("just .sf2") << std::optional<QString>(".sf2") << true;
    QTest::newRow(".SF2") << std::optional<QString>("/fonts/SECOND.SF2") << false;
    QTest::newRow(".sf3") << std::optional<QString>("/fonts/second.sf3") << true;
    QTest::newRow(".SF3") << std::optional<QString>("/fonts/SECOND.SF3") << false;
    QTest::newRow("short") << std::optional<QString>("sf2") << false;
    QTest::newRow("cancelled") << std::optional<QString>() << false;
}

void SoundFontMenuTest::customSoundFont() {
    QFETCH(std::optional<QString>, answer);
    QFETCH(bool, accepted);
    createForm();
    // An earlier choice in the same dialog, then the one under test.
    m_dialogs->answerFile(QStringLiteral("/fonts/first.sf2"));
    ui().selectCustomSoundFontAction->trigger();
    m_dialogs->answerFile(answer);
    ui().selectCustomSoundFontAction->trigger();

    QCOMPARE(m_dialogs->fileRequests.last().title, QStringLiteral("Open SoundFont File"));
    QCOMPARE(m_dialogs->fileRequests.last().filter, QStringLiteral("SoundFont (*.sf2 *.sf3)"));
    // A refused or cancelled answer must leave the first choice standing in the file, the marks
    // and the caption alike, which is why a first choice is made at all.
    const QString expected = accepted ? *answer : QStringLiteral("/fonts/first.sf2");
    QCOMPARE(configBytes(), fileFor({expected.toStdString()}));
    QCOMPARE(menuState(ui()), custom);
    QCOMPARE(ui().customSoundFontAction->text(), QStringLiteral("Custom SoundFont: ") + expected);
    QVERIFY(!ui().selectCustomSoundFontAction->isChecked());
}

void SoundFontMenuTest::customItemDoesNothing() {
    writeConfig(fileFor({"/fonts/x.sf2"}));
    createForm();
    // Triggering a checkable action normally flips its mark, so the mark has to be kept or put
    // back for the state to stay "00101".
    ui().customSoundFontAction->trigger();
    QCOMPARE(menuState(ui()), custom);
    QCOMPARE(configBytes(), fileFor({"/fonts/x.sf2"}));
}

void SoundFontMenuTest::failedWriteKeepsMenu() {
    createForm();
    QCOMPARE(menuState(ui()), timidi);
    // A folder in the file's place: the write fails whoever runs the test.
    QVERIFY(QFile::remove(app::config::kFileName));
    QVERIFY(QDir().mkdir(app::config::kFileName));
    // Chosen with the mouse from the open menu, so the handler runs inside Qt's own event
    // handling and must report its error from there.
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    auto* menu = testsupport::control<QMenu>(form(), "soundFontMenu");
    // The click goes to the centre of the menu's title in the bar; the popup has to be exposed
    // before its own item can be clicked the same way.
    QTest::mouseClick(ui().mainMenu, Qt::LeftButton, {},
                      ui().mainMenu->actionGeometry(menu->menuAction()).center());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(ui().microsoftGsAction).center());
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages.first().caption, QStringLiteral("Orvalin"));
    // Only the beginning and the end of the message are compared; the text between them is left
    // open.
    QVERIFY(m_dialogs->messages.first().text.startsWith(
        QStringLiteral("Access denied: \"timidity.cfg\" in the folder \"%1\".\n\n")
            .arg(QDir::currentPath())));
    QVERIFY(m_dialogs->messages.first().text.endsWith(
        QStringLiteral("Press Cancel to kill the program.")));
    // The marks follow a successful write only: the click on Microsoft GS changed nothing, so
    // TiMidi GS is still marked.
    QCOMPARE(menuState(ui()), timidi);
    QVERIFY(!menu->isVisible());
}

void SoundFontMenuTest::advancedClearsMarksAndShowsWindowOnce() {
    writeConfig(fileFor({"/fonts/x.sf2"}));
    createForm();
    QSignalSpy shown(m_soundFontList.get(), &soundfonts::SoundFontListWindow::shown);
    ui().advancedAction->trigger();
    // The three marks go; the custom item keeps its caption and enabled state, and "Advanced..."
    // does not mark itself.
    QCOMPARE(menuState(ui()), QStringLiteral("00001"));
    QCOMPARE(ui().customSoundFontAction->text(), QStringLiteral("Custom SoundFont: /fonts/x.sf2"));
    QVERIFY(m_soundFontList->isVisible());
    QCOMPARE(shown.size(), 1);
    QCOMPARE(configBytes(), fileFor({"/fonts/x.sf2"}));

    // Again while the window is open: marks cleared again, the window neither reloaded nor raised.
    ui().timidiGsAction->trigger();
    QCOMPARE(menuState(ui()), timidi);
    ui().advancedAction->trigger();
    // The last digit is 0 this time, not 1 as above, because the TiMidi preset disabled the custom
    // item in between and "Advanced..." leaves that as it finds it.
    QCOMPARE(menuState(ui()), QStringLiteral("00000"));
    QCOMPARE(shown.size(), 1);
}

QTEST_MAIN(SoundFontMenuTest)
#include "soundfont_menu_test.moc"
