// A test driver that Qt loads into a running program as a generic plugin:
//   QT_PLUGIN_PATH=FOLDER QT_QPA_GENERIC_PLUGINS=quillarydriver:REPORT PROGRAM
// It uses the program as a user would: waits for the editor window, types a page, presses
// Preview and waits for the browser view to show the page. What it saw goes to REPORT as
// key=value lines, written as it goes, so a run that gets stuck shows how far it came.
// The program itself knows nothing of it.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QIcon>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

constexpr int TimeoutMilliseconds = 60000;
const QString PageTitle = QStringLiteral("Installed");

QWidget *visibleWindowWith(const char *childName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->findChild<QWidget *>(QLatin1String(childName)))
            return w;
    return nullptr;
}

// The file the browser module was loaded from, as the process's memory map names it.
QString mappedModule()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash >= 0 && line.contains("libquillary-browser"))
            return QString::fromLocal8Bit(line.mid(slash));
    }
    return {};
}

class Driver : public QObject
{
public:
    explicit Driver(const QString &reportPath) : m_report(reportPath)
    {
        m_report.open(QIODevice::WriteOnly | QIODevice::Truncate);
        m_clock.start();
        connect(&m_timer, &QTimer::timeout, this, &Driver::step);
        m_timer.start(50);
    }

private:
    void note(const char *key, const QString &value)
    {
        m_report.write(QByteArray(key) + '=' + value.toUtf8() + '\n');
        m_report.flush();
    }

    void finish(int exitCode)
    {
        m_timer.stop();
        QCoreApplication::exit(exitCode);
    }

    void step()
    {
        if (m_clock.elapsed() > TimeoutMilliseconds) {
            note("timeout", QString::fromLatin1(StageNames[m_stage]));
            finish(3);
            return;
        }
        switch (m_stage) {
        case Editor: waitForEditor(); break;
        case Preview: waitForPreview(); break;
        case Page: waitForPage(); break;
        }
    }

    void waitForEditor()
    {
        QWidget *editor = visibleWindowWith("txtNotepad");
        if (!editor || !editor->isActiveWindow())
            return;
        note("editor", editor->windowTitle());
        note("class", QCoreApplication::applicationName());
        note("desktop", QGuiApplication::desktopFileName());
        QStringList sizes;
        for (const QSize &size : QApplication::windowIcon().availableSizes())
            sizes << QString::number(size.width());
        note("icon", sizes.join(QLatin1Char(',')));

        QWindow *window = editor->windowHandle();
        for (QChar c : QStringLiteral("<title>%1</title>").arg(PageTitle))
            QTest::keyClick(window, c.toLatin1());
        QTest::keyClick(window, Qt::Key_Return);
        auto *preview = editor->findChild<QPushButton *>(QStringLiteral("cmd1"));
        QTest::mouseClick(window, Qt::LeftButton, {}, preview->mapTo(editor, preview->rect().center()));
        m_stage = Preview;
    }

    void waitForPreview()
    {
        QWidget *window = visibleWindowWith("WebBrowser1");
        if (!window)
            return;
        m_view = window->findChild<QWidget *>(QStringLiteral("WebBrowser1"));
        note("preview", window->windowTitle());
        note("browser", QString::fromLatin1(m_view->metaObject()->className()));
        note("module", mappedModule());
        // Without its module the window shows a notice in the view's place; no page comes.
        if (!m_view->inherits("QWebEngineView")) {
            finish(4);
            return;
        }
        m_stage = Page;
    }

    void waitForPage()
    {
        // A QWebEngineView's title is its page's once the page has loaded.
        const QString title = m_view ? m_view->property("title").toString() : QString();
        if (title != PageTitle)
            return;
        note("page", title);
        finish(0);
    }

    QFile m_report;
    QTimer m_timer;
    QElapsedTimer m_clock;
    enum Stage { Editor, Preview, Page } m_stage = Editor;
    static constexpr const char *StageNames[] = {"editor", "preview", "page"};
    QPointer<QWidget> m_view;
};

} // namespace

class DriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "installdriver.json")
public:
    QObject *create(const QString &key, const QString &parameters) override
    {
        return key == QLatin1String("quillarydriver") ? new Driver(parameters) : nullptr;
    }
};

#include "installdriver.moc"
