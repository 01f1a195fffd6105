// The program's icon on its windows.
#pragma once

class QIcon;
class QWindow;

// The icon in every size it was rendered in, so the title bar and the task switcher each
// get a sharp one.
QIcon programIcon();

// Gives every window of the program its icon once the first window is on screen, or is
// gone before it got there. Decoding every size and handing it to the window system
// takes longer than showing the window, and would hold up its first frame.
void setWindowIconOnceShown(QWindow *first);
