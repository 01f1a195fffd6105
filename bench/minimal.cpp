// A minimal Qt program that shows one empty window and says so.
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    QCoreApplication::processEvents();
    std::puts("shown");
    std::fflush(stdout);
    _exit(0);
}
