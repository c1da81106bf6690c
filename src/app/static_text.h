#pragma once
// A static text that reports clicks, as the layouts bind handlers to some labels' clicks.

#include <QLabel>

namespace app {

class StaticText : public QLabel {
    Q_OBJECT

  public:
    explicit StaticText(QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace app
