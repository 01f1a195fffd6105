// Names for screen readers where Qt would read a caption or a box's text instead.
#pragma once

#include <QComboBox>
#include <QString>

class QAction;

namespace tk {

// Gives a menu item the name assistive tools read for it; its caption stays as it is.
// Set it before anything asks for the item's accessible interface, which is made once.
void setAccessibleName(QAction *item, const QString &name);

// An editable combo box that a screen reader reads by its accessible name, its text as
// its value. On Linux Qt reads a plain combo box by the text it holds and looks for its
// name only in a label beside it.
class NamedComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit NamedComboBox(const QString &accessibleName, QWidget *parent = nullptr);
};

} // namespace tk
