#include "app/form2.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

namespace {

QLabel *makeLabel(QWidget *parent, const QString &text, int l, int t, int w, int h)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A child label paints no background of its own without this, and the colours from
    // setBackground would not show.
    label->setAutoFillBackground(true);
    // Measures are in twips, 1440 to the inch: at 96 dpi a width of 1335 becomes 89 pixels.
    tk::place(label, l, t, w, h);
    return label;
}

void setBackground(QLabel *label, const QColor &colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::Window, colour);
    label->setPalette(p);
}

} // namespace

void Form2::createControls(tk::FormWindow *window)
{
    window->setWindowTitle(QStringLiteral("Loading..."));
    QWidget *client = window->client();

    // The design's faces are seldom on a Linux desktop; where they are missing, the faces
    // fontconfig's own rules show in their place: its metric twin for Times New Roman, and
    // for a face it knows nothing of its first sans-serif.
    const QFont nameFont(tk::installedFace(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")), 24,
                         QFont::Bold);
    const QFont titleFont(tk::installedFace(QStringLiteral("News Gothic MT"), QStringLiteral("DejaVu Sans")), 36,
                          QFont::Bold);
    const QString title = QStringLiteral("Quillary");
    // Measured before any caption is set, as the first caption waits for the session bus
    // (app/sessionbus.h): the face that Label2 sizes itself in loads meanwhile.
    QFontMetrics(titleFont).horizontalAdvance(title);

    Label1 = makeLabel(client, QStringLiteral("Corvanth "), 1320, 360, 2655, 735);
    Label1->setFont(nameFont);
    setBackground(Label1, QColor(255, 0, 0));

    Label2 = makeLabel(client, title, 480, 1800, 4530, 885);
    Label2->setFont(titleFont);
    setBackground(Label2, QColor(255, 255, 255));
    Label2->adjustSize(); // sizes itself to its text

    Label3 = makeLabel(client, QStringLiteral("Version1.0"), 2280, 2880, 1335, 255);
    Label4 = makeLabel(client, QStringLiteral("HTML by hand"), 1920, 3360, 1935, 255);

    window->setClientSize(5280, 3630);

    Timer1 = new QTimer(window);
    Timer1->setInterval(SplashMilliseconds);
    // A coarse timer may fire up to 5% early; the splash shows for the full two seconds.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &Form2::Timer1_Timer);
    Timer1->start();
}

void Form2::forgetControls()
{
    // unload deletes the window later, so the timer outlives this call and has to be stopped here.
    if (Timer1)
        Timer1->stop();
    Timer1 = nullptr;
    Label1 = Label2 = Label3 = Label4 = nullptr;
}

void Form2::Timer1_Timer()
{
    unload();
    Q_EMIT editorWanted();
}
