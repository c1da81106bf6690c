#pragma once
// Placing windows the way their layouts ask, and bringing one to the user.

class QWidget;

namespace ui {

// Moves a top-level window to the centre of its screen (the primary one before it is shown).
void centerOnScreen(QWidget* window);

// Shows a top-level window, restored if it was minimised, in front of the others and active, as
// far as the window system lets a program raise itself.
void bringToFront(QWidget* window);

}  // namespace ui
