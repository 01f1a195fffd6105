/*
 * Builds one icon from embedded pictures, applied application-wide through tk::afterFirstFrame.
 */
#include "app/windowicon.h"

#include "toolkit/toolkit.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

QIcon programIcon()
{
    QIcon icon;
    // Without files here the icon stays null.
    for (const QFileInfo &picture : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        icon.addFile(picture.filePath());
    return icon;
}

void setWindowIconOnceShown(QWindow *first)
{
    tk::afterFirstFrame(first, [] { QApplication::setWindowIcon(programIcon()); });
}
