#include "toolkit/toolkit.h"

#include <QKeyEvent>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWindow>

namespace tk {

namespace {
int g_loaded = 0;

double pixelsPerTwip()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi / 1440.0;
}

// Cuts every connection from the window and its controls to the form's handlers. The
// window is deleted later, and until then an event already on its way (a button's
// release after the window manager closed the window under the press) would still make
// a control emit and run a handler whose controls are forgotten.
void disconnectControls(FormWindow *window, Form *form)
{
    QObject::disconnect(window, nullptr, form, nullptr);
    const QList<QObject *> controls = window->findChildren<QObject *>();
    for (QObject *control : controls)
        QObject::disconnect(control, nullptr, form, nullptr);
}
} // namespace

int twips(int t) { return qRound(t * pixelsPerTwip()); }

QRect twips(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

void place(QWidget *control, int left, int top, int width, int height)
{
    control->setGeometry(twips(left, top, width, height));
    // Set on each control rather than inherited: a frame with a style sheet passes no font
    // on to what it holds. A control given a font of its own keeps it.
    if (!control->testAttribute(Qt::WA_SetFont))
        control->setFont(dialogFont());
}

QFont dialogFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QString installedFace(const QString &face, const QString &standIn)
{
    // A family that several foundries make is listed once for each, as "Family [Foundry]".
    for (const QString &family : QFontDatabase::families()) {
        if (family.startsWith(face, Qt::CaseInsensitive)
            && (family.size() == face.size() || family.mid(face.size()).startsWith(QLatin1String(" ["))))
            return face;
    }
    return standIn;
}

int captionMargins(const QAbstractButton *button)
{
    // Sized with no caption: a style such as Fusion widens any button with text to at least
    // 80 pixels, which is no margin and must not shrink the caption of a narrower button.
    QStyleOptionButton option;
    option.initFrom(button);
    if (const auto *push = qobject_cast<const QPushButton *>(button); push && (push->autoDefault() || push->isDefault()))
        option.features |= QStyleOptionButton::AutoDefaultButton;
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), button).width();
}

void fitCaption(QAbstractButton *button)
{
    QFont font = button->font();
    qreal size = font.pointSizeF();
    const int margins = captionMargins(button);
    while (size > 7 && QFontMetrics(font).horizontalAdvance(button->text()) + margins > button->width()) {
        size -= 0.5;
        font.setPointSizeF(size);
    }
    if (size != button->font().pointSizeF())
        button->setFont(font);
}

FormWindow::FormWindow(Form *form)
    : m_form(form), m_client(new QWidget(this))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setCentralWidget(m_client);
}

void FormWindow::setClientSize(int widthTwips, int heightTwips)
{
    int menuHeight = 0;
    if (QMenuBar *bar = qobject_cast<QMenuBar *>(menuWidget()))
        menuHeight = bar->sizeHint().height();
    resize(twips(widthTwips), twips(heightTwips) + menuHeight);
}

void FormWindow::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+Tab and Ctrl+Shift+Tab move the focus along the tab order from any control,
    // also out of a text area where Tab itself types a tab. Controls leave these keys to
    // their window.
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
    if (ctrl && !(event->modifiers() & Qt::AltModifier) &&
        (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        focusNextPrevChild(!back);
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void FormWindow::closeEvent(QCloseEvent *event)
{
    // The form decides; the window is destroyed by unload, never by Qt's close.
    event->ignore();
    m_form->unload();
}

namespace {

class FirstFrame : public QObject
{
public:
    FirstFrame(QWindow *window, std::function<void()> action)
        : QObject(QCoreApplication::instance()), m_action(std::move(action))
    {
        window->installEventFilter(this);
        connect(window, &QObject::destroyed, this, &FirstFrame::runLater);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // After the expose has been handled: the window's first frame is drawn by then.
            runLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void runLater()
    {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_action();
                deleteLater();
            },
            Qt::QueuedConnection);
    }

    std::function<void()> m_action;
    bool m_pending = false;
};

} // namespace

void afterFirstFrame(QWindow *window, std::function<void()> action)
{
    if (window)
        new FirstFrame(window, std::move(action));
    else
        action();
}

Form::~Form()
{
    if (m_window) {
        --g_loaded;
        delete m_window.data();
    }
    delete m_prepared.data();
}

void Form::discardWindow()
{
    if (m_prepared) {
        FormWindow *prepared = m_prepared;
        m_prepared = nullptr;
        disconnectControls(prepared, this);
        forgetControls();
        delete prepared;
    }
    if (!m_window)
        return;
    FormWindow *window = m_window;
    m_window = nullptr;
    --g_loaded;
    disconnectControls(window, this);
    forgetControls();
    delete window;
}

void Form::load()
{
    if (isLoaded())
        return;
    ++g_loaded;
    if (m_prepared) {
        m_window = m_prepared;
        m_prepared = nullptr;
    } else {
        m_window = new FormWindow(this);
        createControls(m_window);
    }
    Form_Load();
    Q_EMIT loaded();
}

void Form::prepare()
{
    if (isLoaded() || m_prepared)
        return;
    m_prepared = new FormWindow(this);
    createControls(m_prepared);
    // The window system's window too, unmapped: making it is half of what a first show
    // costs, and nothing waits now.
    m_prepared->winId();
}

void Form::show()
{
    if (!isLoaded())
        load();
    if (!isLoaded())
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool Form::unload()
{
    if (!isLoaded())
        return true;
    if (m_unloading)
        return false;
    m_unloading = true;
    bool cancel = false;
    Form_Unload(cancel);
    m_unloading = false;
    if (cancel || !isLoaded())
        return !isLoaded();
    FormWindow *window = m_window;
    m_window = nullptr;
    disconnectControls(window, this);
    forgetControls();
    window->hide();
    // Deferred: unload can be reached from inside one of the window's own events.
    window->deleteLater();
    --g_loaded;
    Q_EMIT unloaded();
    FormRegistry::instance()->formUnloaded();
    return true;
}

QString Form::caption() const
{
    return isLoaded() ? m_window->windowTitle() : QString();
}

void Form::setCaption(const QString &text)
{
    if (isLoaded())
        m_window->setWindowTitle(text);
}

int Form::loadedCount() { return g_loaded; }

FormRegistry *FormRegistry::instance()
{
    static FormRegistry registry;
    return &registry;
}

void FormRegistry::formUnloaded()
{
    QTimer::singleShot(0, this, [this] {
        if (Form::loadedCount() == 0)
            Q_EMIT lastFormUnloaded();
    });
}

} // namespace tk
