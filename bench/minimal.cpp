// A minimal Qt program that shows one empty window and says so; with the argument
// "label", the window holds one line of text, which brings in the font database.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    if (argc > 1 && std::strcmp(argv[1], "label") == 0)
        new QLabel(QStringLiteral("Loading..."), &window);
    window.show();
    QCoreApplication::processEvents();
    std::puts("shown");
    std::fflush(stdout);
    _exit(0);
}
