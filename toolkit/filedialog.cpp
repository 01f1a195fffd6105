// The open and save dialog: a wildcard name filters the listing instead of being chosen.
#include "toolkit/filedialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace tk {

FileDialog::FileDialog(QWidget *parent) : QFileDialog(parent)
{
    // Qt's own dialog everywhere: the name box below is its widget.
    setOption(QFileDialog::DontUseNativeDialog);
}

bool FileDialog::isWildcard(const QString &name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

QStringList FileDialog::splitPatterns(const QString &patterns)
{
    QStringList out;
    for (const QString &p : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString t = p.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

void FileDialog::accept()
{
    auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (name && isWildcard(name->text())) {
        filterBy(name->text().trimmed());
        return;
    }
    QFileDialog::accept();
}

void FileDialog::filterBy(const QString &typed)
{
    // "folder/*.txt" lists that folder; the patterns are the last part.
    QString patterns = typed;
    const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const QString folder = typed.left(slash + 1);
        const QString absolute = QDir::isAbsolutePath(folder) ? folder : directory().filePath(folder);
        if (QFileInfo(absolute).isDir())
            setDirectory(absolute);
        patterns = typed.mid(slash + 1);
    }
    const QStringList list = splitPatterns(patterns);
    if (list.isEmpty())
        return;
    const QString entry = patterns + QStringLiteral(" (") + list.join(QLatin1Char(' ')) + QLatin1Char(')');
    QStringList filters = nameFilters();
    if (!filters.contains(entry)) {
        filters.prepend(entry);
        setNameFilters(filters);
    }
    selectNameFilter(entry);
    // The pattern stays in the name box, as it was typed.
    if (auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(patterns);
}

} // namespace tk
