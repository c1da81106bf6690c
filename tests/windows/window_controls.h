#pragma once
// Finding a window's controls in the window tests, by the object names the layout gives them
// (the windows keep their controls to themselves), and checking what they show.

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <QtGlobal>

namespace testsupport {

// The child of window with this object name and type. Ends the test run when there is none: the
// layout then lacks a control that the tests rely on.
template <typename T>
T* control(const QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QLatin1String(name));
    if (!found) {
        qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
    }
    return found;
}

// True when the label shows the whole of its text, every line, in the font it is drawn with.
inline bool showsWholeText(const QLabel& label) {
    const QRect room = label.contentsRect();
    const QRect needed = label.fontMetrics().boundingRect(
        room, static_cast<int>(label.alignment()) | Qt::TextExpandTabs, label.text());
    return room.contains(needed);
}

// True when the button shows the whole of its caption (with any '&' marker left out).
inline bool showsWholeText(const QAbstractButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    const QRect room =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    QString caption = button.text();
    caption.remove(u'&');
    const QFontMetrics metrics = button.fontMetrics();
    return metrics.horizontalAdvance(caption) <= room.width() && metrics.height() <= room.height();
}

}  // namespace testsupport
