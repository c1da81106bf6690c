#pragma once
// The About window: the program's title, a short about text and a hidden credits page that a
// code typed into the hidden box and a click on the title roll through.

#include "ui_form3.h"

#include <QWidget>

class TForm3 : public QWidget, public Ui::TForm3 {
    Q_OBJECT

  public:
    explicit TForm3(QWidget* parent = nullptr);

    // The message-dispatching wait, as the player window's delay.
    void Delay(qint32 ms);

  signals:
    // The window has turned from hidden to visible.
    void shown();

  public slots:
    void Button1Click();
    void FormShow();
    void StaticText1Click();

  protected:
    void showEvent(QShowEvent* event) override;
};

// The one instance, created hidden at start-up.
extern TForm3* Form3;

// True while a credits run goes on, from the start of its growth to the end of its shrinking.
extern bool CreditsRunning;
