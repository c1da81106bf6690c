#pragma once
// The Advanced Sound Font Settings window: an ordered list of SoundFonts kept in timidity.cfg.
// The list box shows the list bottom-up: row r (from 1 at the top) is entry SFCount - r + 1.

#include "ui_form2.h"

#include <QWidget>
#include <string>
#include <vector>

class TForm2 : public QWidget, public Ui::TForm2 {
    Q_OBJECT

  public:
    explicit TForm2(QWidget* parent = nullptr);

    // Rebuilds ListBox1 from SFList[1..SFCount], last entry on top, with no row selected.
    void Refreshlist();

  signals:
    // The window has turned from hidden to visible.
    void shown();

  public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button6Click();
    void Button7Click();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The entry k of the selected row, or 0 when no row is selected.
    int selectedEntry() const;
};

// The one instance, created hidden at start-up.
extern TForm2* Form2;

// The most names Add puts into the list.
inline constexpr int kSFListCapacity = 50;

// The SoundFont list in configuration-file order: entries 1 to SFCount are in use (index 0 is
// not). Names are kept as the file's bytes. Entries above SFCount may hold stale names.
extern std::vector<std::string> SFList;
extern int SFCount;
