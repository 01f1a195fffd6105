#include "toolkit/toolbar.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace tk {

namespace {

// A toolbar button as the keyboard reaches it: Enter presses it as Space does, and its
// focus frame is drawn round its picture. The style draws the frame inside the button,
// where the picture, which fills the button, covers it.
class KeyboardButton : public QObject
{
public:
    explicit KeyboardButton(QAbstractButton *button) : QObject(button) { button->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only these two: other events still come while the button is being destroyed,
        // when it is no QAbstractButton any more.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::Paint)
            return false;
        auto *button = static_cast<QAbstractButton *>(watched);
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
                return false;
            button->animateClick();
            return true;
        }
        if (event->type() != QEvent::Paint || !button->hasFocus() || m_painting)
            return false;
        // The button paints itself first; the frame goes over its edge.
        m_painting = true;
        static_cast<QObject *>(button)->event(event);
        m_painting = false;
        QStylePainter painter(button);
        QStyleOptionFocusRect frame;
        frame.initFrom(button);
        frame.rect = button->rect().adjusted(0, 0, -1, -1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
        return true;
    }

private:
    bool m_painting = false;
};

} // namespace

bool ToolbarButton::Enabled() const { return action->isEnabled(); }

void ToolbarButton::setEnabled(bool on) { action->setEnabled(on); }

Toolbar::Toolbar(QWidget *parent)
    : QToolBar(parent)
{
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(22, 27));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

ToolbarButton *Toolbar::addButton(const QString &key, const QString &toolTip, const QIcon &picture)
{
    auto button = std::make_unique<ToolbarButton>();
    button->Index = int(m_buttons.size()) + 1;
    button->Key = key;
    button->action = addAction(picture, QString());
    button->action->setToolTip(toolTip);
    button->action->setObjectName(QStringLiteral("Toolbar1_") + key);
    if (QWidget *shown = widgetForAction(button->action)) {
        // A screen reader names a picture-only button by its tooltip. It is reached by Tab,
        // as the toolbar's place in the window's tab order says; a click leaves the focus
        // where it was.
        shown->setObjectName(button->action->objectName());
        shown->setAccessibleName(toolTip);
        shown->setFocusPolicy(Qt::TabFocus);
        if (auto *pressable = qobject_cast<QAbstractButton *>(shown))
            new KeyboardButton(pressable);
    }
    ToolbarButton *raw = button.get();
    connect(raw->action, &QAction::triggered, this, [this, raw] { Q_EMIT ButtonClick(raw); });
    m_buttons.push_back(std::move(button));
    return raw;
}

ToolbarButton *Toolbar::Buttons(int index) const
{
    if (index < 1 || index > count())
        return nullptr;
    return m_buttons[size_t(index - 1)].get();
}

QWidget *Toolbar::widgetFor(int index) const
{
    const ToolbarButton *button = Buttons(index);
    return button ? widgetForAction(button->action) : nullptr;
}

} // namespace tk
