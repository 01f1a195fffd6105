// A toolbar whose buttons are addressed by a 1-based index and carry a Key.
#pragma once

#include <QToolBar>
#include <memory>
#include <vector>

namespace tk {

class ToolbarButton
{
public:
    int Index = 0;
    QString Key;
    QAction *action = nullptr;

    bool Enabled() const;
    void setEnabled(bool on);
};

class Toolbar : public QToolBar
{
    Q_OBJECT
public:
    explicit Toolbar(QWidget *parent);
    ToolbarButton *addButton(const QString &key, const QString &toolTip, const QIcon &picture);
    ToolbarButton *Buttons(int index) const;
    int count() const { return int(m_buttons.size()); }
    // The tool button widget that shows a button, for clicking it.
    QWidget *widgetFor(int index) const;

Q_SIGNALS:
    void ButtonClick(tk::ToolbarButton *button);

private:
    std::vector<std::unique_ptr<ToolbarButton>> m_buttons;
};

} // namespace tk
