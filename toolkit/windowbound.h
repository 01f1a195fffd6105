// A modal dialog shown over one of the program's windows.
#pragma once

#include <QPointer>

namespace tk {

// Holds a dialog made on the heap with a window as its parent. The window may be
// unloaded and deleted while the dialog is up (a timer's handler, the window manager's
// close handled in the dialog's own event loop), and takes the dialog with it; a dialog
// on the stack would then be deleted twice. The holder deletes it only if it is still
// there; get() is null once it is gone, which the caller takes as a cancel.
template <typename Dialog> class WindowBound
{
public:
    explicit WindowBound(Dialog *dialog) : m_dialog(dialog) {}
    ~WindowBound() { delete m_dialog.data(); }
    WindowBound(const WindowBound &) = delete;
    WindowBound &operator=(const WindowBound &) = delete;

    Dialog *get() const { return m_dialog.data(); }
    Dialog *operator->() const { return m_dialog.data(); }

private:
    QPointer<Dialog> m_dialog;
};

} // namespace tk
