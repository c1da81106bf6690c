// The layout's file-save dialog, shown through the dialog seam.

#include "ui/save_dialog.h"

#include "ui/dialog_folders.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace ui {
namespace {

// The extensions a filter text names, with their dots, in order: "WAV (*.wav)" gives ".wav".
QStringList extensionsOf(const QString& filter) {
    static const QRegularExpression pattern(QStringLiteral("\\*(\\.[^\\s;)]+)"));
    QStringList extensions;
    for (const auto& match : pattern.globalMatch(filter)) {
        extensions.append(match.captured(1));
    }
    return extensions;
}

}  // namespace

SaveDialog::SaveDialog(QWidget* parent) : QWidget(parent) {
    // A component of the layout, not a visible control.
    setFixedSize(0, 0);
    hide();
}

bool SaveDialog::execute(const QString& baseName) {
    const QStringList all = extensionsOf(m_filter);
    const QString suggested = baseName + (all.isEmpty() ? QString() : all.first());
    const auto chosen = dialogs().saveFile(
        window(), m_title, QDir(dialogStartFolder(m_kind)).filePath(suggested), m_filter);
    if (!chosen) {
        return false;
    }
    QString name = chosen->name;
    const QString suffix = u'.' + QFileInfo(name).suffix();
    const bool named = std::any_of(all.begin(), all.end(), [&](const QString& extension) {
        return extension.compare(suffix, Qt::CaseInsensitive) == 0;
    });
    if (const QStringList entry = extensionsOf(chosen->filter); !named && !entry.isEmpty()) {
        name += entry.first();
        // The dialog asked about the name as typed, not about this one.
        if (QFileInfo::exists(name) &&
            dialogs().message(window(), QMessageBox::Question, m_title,
                              QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                  .arg(QFileInfo(name).fileName()),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
            return false;
        }
    }
    rememberDialogFolder(m_kind, name);
    m_fileName = name;
    return true;
}

}  // namespace ui
