#pragma once
// Finding a window's controls in the window tests: by the object names the layout gives them,
// as the windows keep their controls to themselves.

#include <QWidget>
#include <QtGlobal>

namespace testing_support {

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

}  // namespace testing_support
