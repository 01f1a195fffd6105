#include "toolkit/commondialog.h"

#include "toolkit/filedialog.h"
#include "toolkit/windowbound.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDialog>
#include <QMimeDatabase>

namespace tk {

namespace {

// The file dialog's type column from the name alone. Qt's own provider reads the start of
// each listed file to tell its type, and a file that never answers a read (/proc/kmsg, a
// hung network or FUSE file) would then stop the whole program while a folder is listed.
class NameTypeProvider : public QFileIconProvider
{
public:
    QString type(const QFileInfo &info) const override
    {
        if (!info.isFile())
            return QFileIconProvider::type(info);
        return QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
    }
};

QStringList splitPatterns(const QString &patterns) { return FileDialog::splitPatterns(patterns); }

bool isWildcard(const QString &name) { return FileDialog::isWildcard(name); }

QString qtNameFilter(const QString &label, const QStringList &patterns)
{
    return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace

QList<QPair<QString, QStringList>> CommonDialog::filterEntries(const QString &filter)
{
    QList<QPair<QString, QStringList>> entries;
    if (filter.isEmpty())
        return entries;
    const QStringList parts = filter.split(QLatin1Char('|'));
    if (parts.size() == 1) {
        entries.append({filter, splitPatterns(filter)});
        return entries;
    }
    for (int i = 0; i + 1 < parts.size(); i += 2)
        entries.append({parts[i], splitPatterns(parts[i + 1])});
    return entries;
}

bool CommonDialog::showFileDialog(bool save)
{
    WindowBound<FileDialog> dialog(new FileDialog(QApplication::activeWindow()));
    dialog->setObjectName(QStringLiteral("CommonDialogFile"));
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    static NameTypeProvider types;
    dialog->setIconProvider(&types);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!DialogTitle.isEmpty())
        dialog->setWindowTitle(DialogTitle);
    if (!DefaultExt.isEmpty())
        dialog->setDefaultSuffix(DefaultExt);

    QStringList nameFilters;
    // A wildcard file name restricts the listing to the names it matches.
    if (isWildcard(FileName)) {
        const QStringList patterns = splitPatterns(FileName);
        if (!patterns.isEmpty())
            nameFilters << qtNameFilter(FileName, patterns);
    }
    for (const auto &entry : filterEntries(Filter))
        nameFilters << qtNameFilter(entry.first, entry.second);
    if (!nameFilters.isEmpty())
        dialog->setNameFilters(nameFilters);

    QString folder = m_lastFolder;
    QString name = FileName;
    if (!FileName.isEmpty() && !isWildcard(FileName)) {
        const QFileInfo info(FileName);
        if (!info.isRelative())
            folder = info.absolutePath();
        name = info.fileName();
    }
    if (!folder.isEmpty())
        dialog->setDirectory(folder);
    if (!name.isEmpty())
        dialog->selectFile(name);

    // The encoding choice goes on a row of its own below the file type, as wide as it.
    QComboBox *encodings = nullptr;
    if (!Encodings.isEmpty()) {
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout())) {
            auto *label = new QLabel(QStringLiteral("&Encoding:"), dialog.get());
            encodings = new QComboBox(dialog.get());
            encodings->setObjectName(QStringLiteral("EncodingChoice"));
            encodings->addItems(Encodings);
            encodings->setCurrentIndex(std::max<qsizetype>(0, Encodings.indexOf(Encoding)));
            label->setBuddy(encodings);
            const int row = grid->rowCount();
            grid->addWidget(label, row, 0);
            grid->addWidget(encodings, row, 1);
        }
    }

    // A dialog gone with its window chose nothing.
    if (dialog->exec() != QDialog::Accepted || !dialog.get() || dialog->selectedFiles().isEmpty()) {
        if (CancelError)
            throw DialogCancelled();
        return false;
    }
    FileName = dialog->selectedFiles().constFirst();
    if (encodings)
        Encoding = encodings->currentText();
    m_lastFolder = QFileInfo(FileName).absolutePath();
    return true;
}

bool CommonDialog::ShowOpen() { return showFileDialog(false); }

bool CommonDialog::ShowSave() { return showFileDialog(true); }

bool CommonDialog::ShowFont()
{
    QFont initial = QApplication::font();
    if (!FontName.isEmpty())
        initial.setFamily(FontName);
    if (FontSize > 0)
        initial.setPointSizeF(FontSize);
    initial.setBold(FontBold);
    initial.setItalic(FontItalic);
    initial.setStrikeOut(FontStrikethru);
    initial.setUnderline(FontUnderline);

    WindowBound<QFontDialog> dialog(new QFontDialog(initial, QApplication::activeWindow()));
    dialog->setObjectName(QStringLiteral("CommonDialogFont"));
    dialog->setOption(QFontDialog::DontUseNativeDialog);
    if (!DialogTitle.isEmpty())
        dialog->setWindowTitle(DialogTitle);
    if (dialog->exec() != QDialog::Accepted || !dialog.get()) {
        if (CancelError)
            throw DialogCancelled();
        return false;
    }
    const QFont chosen = dialog->selectedFont();
    FontName = chosen.family();
    FontSize = float(chosen.pointSizeF());
    FontBold = chosen.bold();
    FontItalic = chosen.italic();
    FontStrikethru = chosen.strikeOut();
    FontUnderline = chosen.underline();
    return true;
}

} // namespace tk
