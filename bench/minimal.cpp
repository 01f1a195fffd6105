// A minimal Qt program that shows one window, says so, and runs until it is killed. It
// links the libraries the program links. Without an argument the window is empty; with
// "label" it holds one line of text, which brings in the font database; with
// "scintilla" it is a bare QsciScintilla.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <Qsci/qsciscintilla.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    QWidget *window = nullptr;
    if (std::strcmp(mode, "scintilla") == 0) {
        window = new QsciScintilla;
    } else {
        window = new QWidget;
        if (std::strcmp(mode, "label") == 0)
            new QLabel(QStringLiteral("Loading..."), window);
    }
    window->setWindowTitle(QStringLiteral("bench-minimal"));
    window->show();
    QCoreApplication::processEvents();
    std::puts("shown");
    std::fflush(stdout);
    return app.exec();
}
