// Whether a browser view shows its page on screen, read back from the display server:
// the view's area is mostly white with dark text on it (the generated pages are black
// text on white). Before the first frame the area shows the window's grey or nothing.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <time.h>

namespace bench {

inline bool showsPage(QWidget *view)
{
    if (!view || !view->isVisible() || view->width() < 20 || view->height() < 20)
        return false;
    QWidget *top = view->window();
    const QPoint at = view->mapTo(top, QPoint(0, 0));
    QScreen *screen = top->screen();
    if (!screen)
        return false;
    const QImage image = screen->grabWindow(top->winId(), at.x(), at.y(), view->width(), view->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return false;
    qint64 white = 0, dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qRed(p) >= 245 && qGreen(p) >= 245 && qBlue(p) >= 245)
                ++white;
            else if (qRed(p) <= 96 && qGreen(p) <= 96 && qBlue(p) <= 96)
                ++dark;
        }
    }
    const qint64 all = qint64(image.width()) * image.height();
    return white * 2 > all && dark >= 30;
}

// Milliseconds on the system's monotonic clock, comparable between processes.
inline double monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace bench
