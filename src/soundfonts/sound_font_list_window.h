#pragma once
// The Advanced Sound Font Settings window: an ordered list of SoundFonts kept in timidity.cfg.
// The list box shows the list bottom-up: its top row is the list's last entry, which the engine
// uses first.

#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace soundfonts {

namespace Ui {
class SoundFontListWindow;
}

class SoundFontListWindow : public QWidget {
    Q_OBJECT

  public:
    explicit SoundFontListWindow(QWidget* parent = nullptr);
    ~SoundFontListWindow() override;
    SoundFontListWindow(const SoundFontListWindow&) = delete;
    SoundFontListWindow& operator=(const SoundFontListWindow&) = delete;

    // The most names Add puts into the list.
    static constexpr int kCapacity = 50;

    // The list in configuration-file order, as the file's bytes.
    const std::vector<std::string>& soundFonts() const { return m_soundFonts; }

  signals:
    // The window has turned from hidden to visible.
    void shown();

  protected:
    void showEvent(QShowEvent* event) override;

  private slots:
    void onShown();
    void onAddClicked();
    void onRemoveClicked();
    void onUpClicked();
    void onDownClicked();
    void onOkClicked();
    void onCancelClicked();

  private:
    // Rebuilds the list box from the list, last entry on top, with no row selected.
    void refreshRows();
    // The list index of the selected row, or nothing when no row is selected.
    std::optional<std::size_t> selectedIndex() const;

    std::unique_ptr<Ui::SoundFontListWindow> m_ui;
    std::vector<std::string> m_soundFonts;
};

}  // namespace soundfonts
