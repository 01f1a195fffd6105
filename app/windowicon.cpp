#include "app/windowicon.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QWindow>

namespace {

class IconOnceShown : public QObject
{
public:
    explicit IconOnceShown(QWindow *first)
        : QObject(QCoreApplication::instance())
    {
        first->installEventFilter(this);
        connect(first, &QObject::destroyed, this, &IconOnceShown::setIconLater);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // After the expose has been handled: the window's first frame is drawn by then.
            setIconLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void setIconLater()
    {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                QApplication::setWindowIcon(programIcon());
                deleteLater();
            },
            Qt::QueuedConnection);
    }

    bool m_pending = false;
};

} // namespace

QIcon programIcon()
{
    QIcon icon;
    for (const QFileInfo &picture : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        icon.addFile(picture.filePath());
    return icon;
}

void setWindowIconOnceShown(QWindow *first)
{
    if (first)
        new IconOnceShown(first);
    else
        QApplication::setWindowIcon(programIcon());
}
