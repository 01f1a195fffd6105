// The preview baseline: a fresh process that opens one browser view on a page, at the
// size of the program's preview view, and prints the monotonic clock's time (ms) when
// the page shows on screen.
#include "toolkit/toolkit.h"
#include "bench/pagepainted.h"
#include "preview/forming.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    prepareWebEngineEnvironment();
    QApplication app(argc, argv);
    QWidget window;
    window.resize(tk::twips(7755), tk::twips(5655));
    auto *view = new QWebEngineView(&window);
    tk::place(view, 120, 840, 7575, 4215);
    window.show();
    view->setUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    QElapsedTimer limit;
    limit.start();
    while (!bench::showsPage(view)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (limit.elapsed() > 60000)
            return 1;
    }
    std::printf("%.3f\n", bench::monotonicMs());
    std::fflush(stdout);
    return 0;
}
