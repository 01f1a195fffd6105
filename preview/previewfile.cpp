#include "preview/previewfile.h"

#include "editor/form1.h"
#include "editor/notepadbox.h"

#include <QDir>
#include <QMessageBox>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace previewfile {

namespace {

bool g_failing = false;
QPointer<QMessageBox> g_report;

QString cacheFolder()
{
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg)))
        return QString::fromLocal8Bit(xdg);
    return QDir::homePath() + QStringLiteral("/.cache");
}

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool writeAll(int fd, const char *data, qint64 length)
{
    static const char crlf[2] = {'\r', '\n'};
    iovec parts[2] = {{const_cast<char *>(data), size_t(length)}, {const_cast<char *>(crlf), 2}};
    int first = 0;
    while (first < 2) {
        const ssize_t n = ::writev(fd, parts + first, 2 - first);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size_t left = size_t(n);
        while (first < 2 && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first < 2) {
            parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

void reportFailure(const QString &error)
{
    if (g_failing)
        return;
    g_failing = true;
    const QString text = QStringLiteral("The preview file %1 cannot be written: %2\n"
                                        "Your document is unaffected; the preview may be out of date.")
                             .arg(QDir::toNativeSeparators(path()), error);
    // One report at a time: a failure after a success while the report is still up
    // updates it instead of stacking another one.
    if (g_report && g_report->isVisible()) {
        g_report->setText(text);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, Form1::DefaultTitle, text);
    box->setObjectName(QStringLiteral("PreviewWriteFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal and not activated: keystrokes keep going to the editor.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setModal(false);
    box->show();
    g_report = box;
}

} // namespace

QString path() { return cacheFolder() + QStringLiteral("/tolvekBrowser.html"); }

bool writeContent(const char *data, qint64 length, QString *error)
{
    const QString folder = cacheFolder();
    const QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.tolvekBrowser.html.XXXXXX"));
    QByteArray tmpl = pattern;
    // mkstemp creates the file for the owner only. The folder is made on the first write
    // that finds it missing, not checked on every keystroke.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0 && errno == ENOENT) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot create the folder %1").arg(folder);
            return false;
        }
        tmpl = pattern;
        fd = ::mkstemp(tmpl.data());
    }
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    const bool written = writeAll(fd, data, length);
    const int writeErr = errno;
    if (::close(fd) != 0 || !written) {
        *error = systemError(written ? errno : writeErr);
        ::unlink(tmpl.constData());
        return false;
    }
    if (::rename(tmpl.constData(), QFile::encodeName(path()).constData()) != 0) {
        *error = systemError(errno);
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

void write(Form1 &editor)
{
    editor.setCaption(Form1::DefaultTitle);
    QString error;
    if (writeContent(editor.txtNotepad->characterPointer(), editor.txtNotepad->byteLength(), &error))
        g_failing = false;
    else
        reportFailure(error);
}

} // namespace previewfile
