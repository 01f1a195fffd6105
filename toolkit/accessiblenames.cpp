// Accessible interfaces that name menu items and combo boxes as the program names them.
#include "toolkit/accessiblenames.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWindow>

namespace tk {

namespace {

// Key of the dynamic property that links the two halves: setAccessibleName() writes it on the
// action, while namedObjects() and NamedMenuItem::text() read it back.
const char NameProperty[] = "quillaryAccessibleName";

void installFactory();

// Qt reads a menu item by its caption without the access-key sign, and its own interface for
// items is not exported to subclass. Menus ask the accessibility factories for an item's
// interface before they make one of their own; this is the one a factory gives for an item
// with a name of its own, otherwise answering as Qt's does.
class NamedMenuItem : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // Neither pointer is owned. Both are held as QPointer, so they turn null if the action or
    // widget is destroyed while this interface still exists; that is why the methods test them
    // first.
    NamedMenuItem(QWidget *owner, QAction *item) : m_item(item), m_owner(owner) {}

    bool isValid() const override { return m_item && m_owner; }
    QObject *object() const override { return m_item; }
    QWindow *window() const override
    {
        if (!m_owner)
            return nullptr;
        // A widget has a window handle of its own only if it is native, as a popup menu is once
        // shown. A menu bar embedded in a window usually has none, so the top-level window's
        // handle is used.
        return m_owner->windowHandle() ? m_owner->windowHandle() : m_owner->window()->windowHandle();
    }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_owner.data()); }
    QAccessibleInterface *child(int index) const override
    {
        // The submenu is the one possible child, at index 0; childCount() follows the same rule.
        if (index == 0 && m_item && m_item->menu())
            return QAccessible::queryAccessibleInterface(m_item->menu());
        return nullptr;
    }
    int childCount() const override { return m_item && m_item->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && m_item && child->object() == m_item->menu() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *sub = child(0);
        return sub && sub->rect().contains(x, y) ? sub : nullptr;
    }
    QRect rect() const override
    {
        // actionGeometry() is relative to the widget, but accessibility rectangles are in screen
        // coordinates. With the menu at (200, 100), an item at (0, 22) is reported at (200, 122).
        if (auto *menu = qobject_cast<QMenu *>(m_owner.data()))
            return menu->actionGeometry(m_item).translated(menu->mapToGlobal(QPoint(0, 0)));
        if (auto *bar = qobject_cast<QMenuBar *>(m_owner.data()))
            return bar->actionGeometry(m_item).translated(bar->mapToGlobal(QPoint(0, 0)));
        return QRect();
    }
    QAccessible::Role role() const override
    {
        return m_item && m_item->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_item || !m_owner)
            return s;
        // An item counts as invisible if it is hidden itself or if the menu or bar holding it is
        // not showing.
        s.invisible = !m_owner->isVisible() || !m_item->isVisible();
        if (auto *menu = qobject_cast<QMenu *>(m_owner.data()))
            s.focused = menu->activeAction() == m_item;
        s.disabled = !m_item->isEnabled();
        s.checkable = m_item->isCheckable();
        s.checked = m_item->isChecked();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!m_item)
            return QString();
        // Read afresh on each call, so a later setAccessibleName() also shows through an interface
        // that already exists.
        if (t == QAccessible::Name)
            return m_item->property(NameProperty).toString();
        if (t == QAccessible::Accelerator) {
            // The access key: the character after a single "&" of the caption.
            const QString caption = m_item->text();
            // The bound i + 1 leaves out a trailing "&", which has no character after it. For
            // "R&&D &Log" the pair at 1 and 2 is passed over, then the "&" at 5 gives "Alt+L".
            for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
                if (caption[i] != QLatin1Char('&'))
                    continue;
                if (caption[i + 1] == QLatin1Char('&')) {
                    // Steps over the second "&" of an escaped pair. Without it, "R&&D" would be
                    // read as having the access key D.
                    ++i;
                    continue;
                }
                return QStringLiteral("Alt+") + caption[i + 1].toUpper();
            }
        }
        return QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the result is a void pointer: the action interface is the
        // second base, so its address differs from that of the object itself.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!m_item || m_item->isSeparator())
            return {};
        return {m_item->menu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString &actionName) override
    {
        // Tested ahead of both branches, so a disabled item can be neither triggered nor made
        // active.
        if (!m_item || !m_item->isEnabled())
            return;
        if (actionName == pressAction())
            m_item->trigger();
        else if (actionName == showMenuAction())
            if (auto *menu = qobject_cast<QMenu *>(m_owner.data()))
                menu->setActiveAction(m_item);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QAction> m_item;
    QPointer<QWidget> m_owner;
};

// An editable combo box read by its name, its text as its value.
class NamedComboBoxInterface : public QAccessibleWidget
{
public:
    explicit NamedComboBoxInterface(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        // For an editable box this is the text in the edit field, which need not match an entry of
        // the list.
        if (t == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = box()->isEditable();
        s.expandable = true;
        s.expanded = box()->view() && box()->view()->isVisible();
        return s;
    }
    QStringList actionNames() const override
    {
        // Puts the popup action ahead of those the base class offers; doAction() handles that one
        // and passes the others on.
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &actionName) override
    {
        if (actionName == showMenuAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    // The cast holds because the constructor accepts nothing but a QComboBox.
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

// A null result means "not ours" and lets Qt go on to its other factories and its own interfaces.
QAccessibleInterface *namedObjects(const QString &, QObject *object)
{
    // Qt's own factory answers for the class names it knows, so the named box is a class of
    // its own: its name comes first, before QComboBox's.
    if (auto *box = qobject_cast<tk::NamedComboBox *>(object))
        return new NamedComboBoxInterface(box);
    auto *item = qobject_cast<QAction *>(object);
    // An action with a missing or empty name is left to Qt, so setting an empty name undoes an
    // earlier one for interfaces made afterwards.
    if (!item || item->property(NameProperty).toString().isEmpty())
        return nullptr;
    // An action can also belong to objects such as tool buttons, which are skipped. The first menu
    // or menu bar found becomes the owner, even if the action sits in several.
    for (QObject *holder : item->associatedObjects())
        if (qobject_cast<QMenu *>(holder) || qobject_cast<QMenuBar *>(holder))
            return new NamedMenuItem(static_cast<QWidget *>(holder), item);
    return nullptr;
}

void installFactory()
{
    // The initialiser of a static local runs once, on the first call, so the factory is registered
    // a single time however many names are set.
    static const bool installed = [] {
        QAccessible::installFactory(namedObjects);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void setAccessibleName(QAction *item, const QString &name)
{
    installFactory();
    item->setProperty(NameProperty, name);
}

NamedComboBox::NamedComboBox(const QString &accessibleName, QWidget *parent) : QComboBox(parent)
{
    installFactory();
    // Inside the class this resolves to QWidget's member, not to the tk function for actions
    // above; NamedComboBoxInterface::text() reads it back.
    setAccessibleName(accessibleName);
}

} // namespace tk
