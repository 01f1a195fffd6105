// A test driver that Qt loads into the running program as a generic plugin:
//   QT_PLUGIN_PATH=FOLDER QT_QPA_GENERIC_PLUGINS=quillarysignaldriver:STATE:REPORT PROGRAM
// It waits for the editor window, types Text into it as a user would and brings the
// program into STATE: "typed" (nothing more), "prompt" (the editor's close button pressed,
// its save-changes question up) or "preview" (the Preview button pressed, the page loaded
// in the browser view). Then it writes "ready" to REPORT and leaves the program to
// whatever comes.
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

const QString Text = QStringLiteral("<p>ends well</p>");

QWidget *visibleWindowWith(const char *childName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->findChild<QWidget *>(QLatin1String(childName)))
            return w;
    return nullptr;
}

} // namespace

class Driver : public QObject
{
    Q_OBJECT
public:
    Driver(const QString &state, const QString &reportPath) : m_state(state), m_report(reportPath)
    {
        connect(&m_timer, &QTimer::timeout, this, &Driver::step);
        m_timer.start(20);
    }

private Q_SLOTS:
    void pageLoaded() { m_loaded = true; }

private:
    void step()
    {
        if (!m_typed) {
            QWidget *editor = visibleWindowWith("txtNotepad");
            if (!editor || !editor->isActiveWindow())
                return;
            QWindow *window = editor->windowHandle();
            for (QChar c : Text)
                QTest::keyClick(window, c.toLatin1());
            m_typed = true;
            if (m_state == QLatin1String("prompt")) {
                // Later, so that the question's own loop does not run inside this step.
                QTimer::singleShot(0, window, [window] { window->close(); });
            } else if (m_state == QLatin1String("preview")) {
                auto *preview = editor->findChild<QPushButton *>(QStringLiteral("cmd1"));
                QTest::mouseClick(window, Qt::LeftButton, {}, preview->mapTo(editor, preview->rect().center()));
                // The click made the view, whose class lives in the browser module: its
                // signal by name, connected before the page can have loaded.
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    if (QWidget *view = w->findChild<QWidget *>(QStringLiteral("WebBrowser1")))
                        connect(view, SIGNAL(loadFinished(bool)), this, SLOT(pageLoaded()));
                }
            }
            return;
        }
        if (m_state == QLatin1String("prompt") && !qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            return;
        if (m_state == QLatin1String("preview") && !(m_loaded && visibleWindowWith("WebBrowser1")))
            return;
        m_timer.stop();
        if (m_report.open(QIODevice::WriteOnly | QIODevice::Truncate))
            m_report.write("ready\n");
        m_report.close();
    }

    QString m_state;
    QFile m_report;
    QTimer m_timer;
    bool m_typed = false;
    bool m_loaded = false;
};

class SignalDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "signaldriver.json")
public:
    QObject *create(const QString &key, const QString &parameters) override
    {
        if (key != QLatin1String("quillarysignaldriver"))
            return nullptr;
        const qsizetype colon = parameters.indexOf(QLatin1Char(':'));
        return new Driver(parameters.left(colon), parameters.mid(colon + 1));
    }
};

#include "signaldriver.moc"
