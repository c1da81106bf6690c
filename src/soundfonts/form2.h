#pragma once
// The Advanced Sound Font Settings window: an ordered list of SoundFonts kept in timidity.cfg.

#include "ui_form2.h"

#include <QWidget>

class TForm2 : public QWidget, public Ui::TForm2 {
    Q_OBJECT

  public:
    explicit TForm2(QWidget* parent = nullptr);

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
};

// The one instance, created hidden at start-up.
extern TForm2* Form2;
