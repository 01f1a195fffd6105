// A minimal Qt program that shows one window, says so, and runs until it is killed. It
// links the libraries the program links. Without an argument the window is empty; with
// "scintilla" it is a bare QsciScintilla; with "splash" it shows the splash's captions as
// the splash lays them out, which brings in the font database and a font engine for each
// face, each argument after the window's size one caption:
//   splash WIDTH HEIGHT "X,Y,W,H|sized|fill|family|points|weight|caption" ...
// with "sized" or "placed" (sized to its text before the window shows, or kept at its
// place), fill a colour name or "-" for none, and the face named as it is installed, so
// that nothing but what is shown is paid for.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <Qsci/qsciscintilla.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void addCaption(QWidget *window, const QString &caption)
{
    const QStringList field = caption.split(QLatin1Char('|'));
    if (field.size() < 7) {
        std::fprintf(stderr, "bad caption: %s\n", qPrintable(caption));
        std::exit(2);
    }
    const QStringList box = field[0].split(QLatin1Char(','));
    auto *label = new QLabel(field.mid(6).join(QLatin1Char('|')), window);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font(field[3]);
    font.setPointSizeF(field[4].toDouble());
    font.setWeight(QFont::Weight(field[5].toInt()));
    label->setFont(font);
    if (field[2] != QLatin1String("-")) {
        label->setAutoFillBackground(true);
        QPalette p = label->palette();
        p.setColor(QPalette::Window, QColor(field[2]));
        label->setPalette(p);
    }
    label->setGeometry(box.value(0).toInt(), box.value(1).toInt(), box.value(2).toInt(), box.value(3).toInt());
    if (field[1] == QLatin1String("sized"))
        label->adjustSize();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    QWidget *window = nullptr;
    if (std::strcmp(mode, "scintilla") == 0) {
        window = new QsciScintilla;
    } else {
        window = new QWidget;
        if (std::strcmp(mode, "splash") == 0 && argc > 3) {
            window->resize(std::atoi(argv[2]), std::atoi(argv[3]));
            for (int i = 4; i < argc; ++i)
                addCaption(window, QString::fromUtf8(argv[i]));
        }
    }
    window->setWindowTitle(QStringLiteral("bench-minimal"));
    window->show();
    QCoreApplication::processEvents();
    std::puts("shown");
    std::fflush(stdout);
    return app.exec();
}
