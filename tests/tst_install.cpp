// The installed program: the install rules' file list, the desktop files checked by the
// desktop's own validators, and the program run from its installed place.
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <utility>

#include <netdb.h>

// The build is installed twice before the first test, once for each prefix, and each install is
// staged below its own folder in m_dir. The tests that follow compare the first tree's file list,
// feed its files to the validators, read its desktop entry and metainfo, and start the program
// from both trees and from the build folder. They need initTestCase to have passed, and Qt Test
// leaves them out when it fails. The helpers run and readReport bring a child process's exit code,
// output and findings back as plain values for the checks.
class TestInstall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void installedFiles();
    void validators_data();
    void validators();
    void desktopEntryNamesInstalledFiles();
    void programRuns_data();
    void programRuns();

private:
    // A path below the prefix /usr of the install into a temporary folder.
    QString installed(const QString &path) const { return m_dest + QStringLiteral("/usr/") + path; }
    // Holds both installs and a folder for each row of programRuns. It is deleted with the test
    // object, so no path below it may be used after that.
    QTemporaryDir m_dir;
    // The DESTDIR of the first install. The prefix becomes a folder below it, so the program lands
    // in m_dest + "/usr/bin".
    QString m_dest;
    // A second install, below the prefix /usr/local.
    QString m_localDest;
};

namespace {

// Expected as the Icon value of the desktop entry and as the base name of the icon files, which is
// how a desktop finds the one from the other.
const QString Id = QStringLiteral("org.corvanth.Quillary");
const QString DesktopFile = QStringLiteral("share/applications/org.corvanth.Quillary.desktop");
const QString Metainfo = QStringLiteral("share/metainfo/org.corvanth.Quillary.metainfo.xml");

// Whether names resolve here, so that a validator's checks of web addresses can run.
bool networkReachable()
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const bool ok = ::getaddrinfo("www.freedesktop.org", "443", &hints, &found) == 0;
    // When the lookup fails, found still holds the null it began with, and freeaddrinfo may be
    // given only a list that getaddrinfo made.
    if (found)
        ::freeaddrinfo(found);
    return ok;
}

// Runs a command to its end; returns its exit code, or -1 when it did not run or end.
int run(const QString &program, const QStringList &arguments, QString *output = nullptr,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), int timeout = 30000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // With both channels merged, the one readAll below also returns what the command wrote to its
    // error channel, so a failure message can show it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False stands for a program that could not start as well as for one still running at the time
    // limit. The kill and second wait end the latter before the QProcess is destroyed. The
    // caller's output is left as it was.
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // An exit code means something only after a normal exit, so a crash gives -1 and can't pass
    // for a 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Splits each line at its first '=', so "page=a=b" gives the key "page" and the value "a=b". Lines
// without '=' or with nothing before it are dropped, and a repeated key keeps its last value. A
// file that can't be opened gives an empty map, which then fails the callers' comparisons.
QMap<QString, QString> readReport(const QString &path)
{
    QMap<QString, QString> report;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (const int eq = line.indexOf('='); eq > 0)
                report.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    return report;
}

} // namespace

void TestInstall::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_dest = m_dir.filePath(QStringLiteral("dest"));
    m_localDest = m_dir.filePath(QStringLiteral("dest-local"));
    // Separate staging folders keep the /usr/local tree out of the walk that installedFiles makes
    // through m_dest.
    for (const auto &[dest, prefix] : {std::pair{m_dest, QStringLiteral("/usr")},
                                       std::pair{m_localDest, QStringLiteral("/usr/local")}}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of the prefix, so the files go to dest + "/usr/..." and the
        // system's own /usr is not touched, while the install still works with the real prefix.
        env.insert(QStringLiteral("DESTDIR"), dest);
        QString output;
        const int code = run(QStringLiteral(CMAKE_COMMAND),
                             {QStringLiteral("--install"), QStringLiteral(QUILLARY_BUILD_DIR),
                              QStringLiteral("--prefix"), prefix},
                             &output, env);
        QVERIFY2(code == 0, qPrintable(output));
    }
}

void TestInstall::installedFiles()
{
    QStringList expected{
        QStringLiteral("bin/corvanth-quillary"),
        QStringLiteral(QUILLARY_LIBDIR "/corvanth-quillary/libquillary-browser.so"),
        DesktopFile,
        Metainfo,
        QStringLiteral("share/icons/hicolor/scalable/apps/org.corvanth.Quillary.svg"),
        QStringLiteral("share/man/man1/corvanth-quillary.1.gz"),
        QStringLiteral("share/doc/corvanth-quillary/copyright"),
        QStringLiteral("share/doc/corvanth-quillary/changelog.gz"),
    };
    // Both %1 take the same number: 16 gives "16x16". The seven sizes and the eight paths above
    // make fifteen files.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        expected << QStringLiteral("share/icons/hicolor/%1x%1/apps/org.corvanth.Quillary.png").arg(size);
    expected.sort();

    const QDir usr(m_dest + QStringLiteral("/usr"));
    QStringList found;
    // The walk starts at m_dest, not at its usr folder, so a file installed outside the prefix
    // turns up as "../..." and fails the comparison. The Hidden and System filters bring in dot
    // files and broken links too.
    QDirIterator it(m_dest, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << usr.relativeFilePath(it.next());
    // A directory walk has no fixed order, so both lists are sorted before they are compared.
    found.sort();
    QCOMPARE(found, expected);
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/corvanth-quillary"))).isExecutable());
}

void TestInstall::validators_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("network"); // the validator may check addresses over the network
    QTest::newRow("desktop entry") << "desktop-file-validate" << QStringList{} << DesktopFile << false;
    QTest::newRow("metainfo, network off") << "appstreamcli" << QStringList{"validate", "--no-net"} << Metainfo
                                           << false;
    QTest::newRow("metainfo, network on") << "appstreamcli" << QStringList{"validate"} << Metainfo << true;
}

void TestInstall::validators()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(bool, network);
    // Skips just the row that needs the network; the same file is still validated by the row with
    // --no-net.
    if (network && !networkReachable())
        QSKIP("no network here: the addresses in the file cannot be checked");
    const QString path = QStandardPaths::findExecutable(program);
    // A missing validator is a failure and not a skip, so the checks can't silently drop out.
    QVERIFY2(!path.isEmpty(), qPrintable(program + QStringLiteral(" is not installed (scripts/test installs it)")));
    QVERIFY(QFile::exists(installed(file)));
    QString output;
    const int code = run(path, arguments << installed(file), &output);
    QVERIFY2(code == 0, qPrintable(output));
    // Not even a hint: each one is something a packager would be asked to mend.
    for (const char *word : {"error", "warning", "hint"})
        QVERIFY2(!output.contains(QLatin1String(word)), qPrintable(output));
}

void TestInstall::desktopEntryNamesInstalledFiles()
{
    // A desktop entry has the groups and key=value lines of an INI file. A missing file or key
    // reads as an empty string, which fails the comparisons below.
    QSettings entry(installed(DesktopFile), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    // The program takes no arguments, so Exec is the bare name of the installed program.
    QCOMPARE(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("corvanth-quillary"));
    QCOMPARE(entry.value(QStringLiteral("Icon")).toString(), Id);
    for (const QString &size : {QStringLiteral("scalable"), QStringLiteral("48x48"), QStringLiteral("128x128"),
                                QStringLiteral("256x256")}) {
        const QString suffix = size == QLatin1String("scalable") ? QStringLiteral(".svg") : QStringLiteral(".png");
        QVERIFY2(QFile::exists(installed(QStringLiteral("share/icons/hicolor/%1/apps/").arg(size) + Id + suffix)),
                 qPrintable(size));
    }
    QFile metainfo(installed(Metainfo));
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    const QByteArray xml = metainfo.readAll();
    // Compared as bytes, so even a changed space inside the element fails here. The text must
    // match the name of the installed desktop file.
    QVERIFY(xml.contains("<launchable type=\"desktop-id\">org.corvanth.Quillary.desktop</launchable>"));
    QVERIFY(xml.contains("<id>org.corvanth.Quillary</id>"));
}

void TestInstall::programRuns_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("moduleFolder");
    // Installed: started as the desktop entry's Exec line names it, from the installed
    // folder; the module must come from the installed private folder, not the build folder.
    const QString module = QStringLiteral(QUILLARY_LIBDIR "/corvanth-quillary");
    QTest::newRow("installed") << installed(QStringLiteral("bin/corvanth-quillary")) << installed(module);
    QTest::newRow("installed in /usr/local") << m_localDest + QStringLiteral("/usr/local/bin/corvanth-quillary")
                                             << m_localDest + QStringLiteral("/usr/local/") + module;
    QTest::newRow("build folder") << QStringLiteral(QUILLARY_BUILD_DIR "/corvanth-quillary")
                                  << QStringLiteral(QUILLARY_BUILD_DIR);
}

void TestInstall::programRuns()
{
    QFETCH(QString, program);
    QFETCH(QString, moduleFolder);
    // The tag becomes a folder name. "installed in /usr/local" turns into
    // "installed-in-/usr/local", whose slashes make nested folders, hence mkpath below.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString root = m_dir.filePath(tag);
    // The driver is copied out of the build folder too, so that nothing the run loads
    // comes from there except through the program's own search.
    const QString plugins = root + QStringLiteral("/plugins/generic");
    QVERIFY(QDir().mkpath(plugins));
    QVERIFY(QFile::copy(QStringLiteral(QUILLARY_DRIVER), plugins + QStringLiteral("/libquillarydriver.so")));
    const QString report = root + QStringLiteral("/report");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Otherwise the loader could find the module through a path inherited from the caller, and the
    // check of its folder would prove nothing.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    // Qt looks for generic plugins in a folder named "generic" below each of these paths, which is
    // why the driver was copied there.
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), root + QStringLiteral("/plugins"));
    // Qt takes the part before the colon as the plugin's name and hands the rest to the plugin,
    // here the path of the report it is to write.
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("quillarydriver:") + report);
    QString output;
    const int code = run(program, {}, &output, env, 90000);
    // Read before the exit code is checked, so that a failure message can list the keys the run
    // had reported by then.
    const QMap<QString, QString> seen = readReport(report);
    QVERIFY2(code == 0, qPrintable(QStringLiteral("exit %1, report %2\n%3")
                                        .arg(code)
                                        .arg(QStringList(seen.keys()).join(QLatin1Char(' ')), output)));

    QCOMPARE(seen.value(QStringLiteral("editor")), QStringLiteral("Corvanth-Quillary"));
    QCOMPARE(seen.value(QStringLiteral("preview")), QStringLiteral("Form1"));
    QCOMPARE(seen.value(QStringLiteral("browser")), QStringLiteral("QWebEngineView"));
    QCOMPARE(seen.value(QStringLiteral("page")), QStringLiteral("Installed"));
    // Both sides have their links resolved, so a temporary folder reached through a link still
    // compares equal.
    QCOMPARE(QFileInfo(seen.value(QStringLiteral("module"))).canonicalPath(), QFileInfo(moduleFolder).canonicalFilePath());

    // The window names the desktop entry: on X by its class, on Wayland by the entry's name.
    QSettings entry(installed(DesktopFile), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    QCOMPARE(seen.value(QStringLiteral("class")), entry.value(QStringLiteral("StartupWMClass")).toString());
    QCOMPARE(seen.value(QStringLiteral("desktop")) + QStringLiteral(".desktop"), QFileInfo(DesktopFile).fileName());
    const QStringList sizes = seen.value(QStringLiteral("icon")).split(QLatin1Char(','));
    // Looks for whole entries of the list: "48,128,256" contains "48", while "148" would not count
    // as it.
    for (const QString &size : {QStringLiteral("48"), QStringLiteral("128"), QStringLiteral("256")})
        QVERIFY2(sizes.contains(size), qPrintable(seen.value(QStringLiteral("icon"))));
}

// The test process itself needs no display; the program it starts brings its own application with
// the offscreen platform.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
