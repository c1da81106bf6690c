#pragma once
// The About window: the program's title, a short about text and a hidden credits page that a
// code typed into the hidden box and a click on the title roll through.

#include <QWidget>
#include <memory>

namespace about {

namespace Ui {
class AboutWindow;
}

class AboutWindow : public QWidget {
    Q_OBJECT

  public:
    explicit AboutWindow(QWidget* parent = nullptr);
    ~AboutWindow() override;
    AboutWindow(const AboutWindow&) = delete;
    AboutWindow& operator=(const AboutWindow&) = delete;

    // True while a credits run goes on, from the start of its growth to the end of its shrinking.
    bool creditsRunning() const { return m_creditsRunning; }

  signals:
    // The window has turned from hidden to visible.
    void shown();

  protected:
    void showEvent(QShowEvent* event) override;

  private slots:
    void onShown();
    void onTitleClicked();
    void onCloseClicked();

  private:
    std::unique_ptr<Ui::AboutWindow> m_ui;
    bool m_creditsRunning = false;
};

}  // namespace about
