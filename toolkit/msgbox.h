// Modal message boxes that answer with the toolkit's numeric codes.
#pragma once

#include <QString>

namespace tk {

enum MsgButtons { vbOKOnly = 0, vbOKCancel = 1, vbYesNoCancel = 3, vbYesNo = 4 };
enum MsgIcon { vbQuestion = 32, vbInformation = 64 };
enum MsgAnswer { vbOK = 1, vbCancel = 2, vbYes = 6, vbNo = 7 };

// Shows a modal box with the first button as default. Closing the box by its close button
// or Esc answers vbCancel, also for a Yes/No box: neither stands for No.
int MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon, const QString &title);

} // namespace tk

namespace tk {
// Reports a failed operation: a modal warning naming what failed and why.
void ErrorBox(const QString &text, const QString &title);
// Tells the user where something was put: a modal information box with OK.
void InfoBox(const QString &text, const QString &title);
} // namespace tk
