// The Advanced Sound Font Settings window: loads the list from timidity.cfg on every showing,
// edits it in memory, and writes it back in the list shape on OK.

#include "soundfonts/form2.h"

#include "app/dialogs.h"
#include "app/window_position.h"
#include "config/config_file.h"

#include <QShowEvent>
#include <span>
#include <utility>

TForm2* Form2 = nullptr;
std::vector<std::string> SFList(kSFListCapacity + 1);
int SFCount = 0;

namespace {

// SFList[i], indexed from 1 as the list is.
std::string& entry(int i) {
    return SFList[static_cast<std::size_t>(i)];
}

void appendEntry(std::string name) {
    ++SFCount;
    if (SFList.size() <= static_cast<std::size_t>(SFCount)) {
        SFList.resize(static_cast<std::size_t>(SFCount) + 1);
    }
    entry(SFCount) = std::move(name);
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // Single fixed border: system menu and minimise, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        app::centerOnScreen(this);
        emit shown();
    }
}

void TForm2::Refreshlist() {
    ListBox1->clear();
    for (int i = SFCount; i >= 1; --i) {
        const std::string& name = entry(i);
        ListBox1->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
}

void TForm2::FormShow() {
    SFCount = 0;
    // A file holding more than 50 SoundFont lines is taken whole, so that OK writes back every
    // name; only Add keeps to the limit.
    app::config::readList(app::config::kFileName,
                          [](const std::string& name) { appendEntry(name); });
    Refreshlist();
}

int TForm2::selectedEntry() const {
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    if (selected.isEmpty()) {
        return 0;
    }
    const int row = ListBox1->row(selected.front()) + 1;
    const int k = SFCount - row + 1;
    return k >= 1 && k <= SFCount ? k : 0;
}

void TForm2::Button1Click() {
    if (SFCount >= kSFListCapacity) {
        app::dialogs().message(this, QMessageBox::Information, windowTitle(),
                               QStringLiteral("The list already holds %1 SoundFonts, the most it "
                                              "can hold. Remove one before adding another.")
                                   .arg(kSFListCapacity),
                               QMessageBox::Ok);
        return;
    }
    if (!OpenDialog1->execute()) {
        return;
    }
    const QByteArray path = OpenDialog1->fileName().toUtf8();
    if (!path.endsWith(".sf2")) {
        return;
    }
    appendEntry(path.toStdString());
    Refreshlist();
}

void TForm2::Button2Click() {
    const int k = selectedEntry();
    if (k == 0) {
        return;
    }
    for (int j = k + 1; j <= SFCount; ++j) {
        entry(j - 1) = entry(j);
    }
    --SFCount;
    Refreshlist();
}

void TForm2::Button3Click() {
    const int k = selectedEntry();
    if (k == 0 || k == SFCount) {
        return;
    }
    std::swap(entry(k), entry(k + 1));
    Refreshlist();
}

void TForm2::Button4Click() {
    const int k = selectedEntry();
    if (k <= 1) {
        return;
    }
    std::swap(entry(k), entry(k - 1));
    Refreshlist();
}

void TForm2::Button6Click() {
    app::config::writeList(app::config::kFileName, std::span<const std::string>(SFList).subspan(
                                                       1, static_cast<std::size_t>(SFCount)));
    hide();
}

void TForm2::Button7Click() {
    hide();
}
