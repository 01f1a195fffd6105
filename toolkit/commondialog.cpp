#include "toolkit/commondialog.h"

#include "toolkit/filedialog.h"
#include "toolkit/fontsize.h"
#include "toolkit/windowbound.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDialog>
#include <QGroupBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>

#include <cmath>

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

// Sizes with up to two decimals, written with either decimal sign whatever the locale:
// a size never has a thousands separator for the other sign to be mistaken for.
class FontSizeValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        if (!fontsize::parse(input, nullptr, true))
            return Invalid;
        double size = 0;
        if (!fontsize::parse(input, &size, false))
            return Intermediate;
        return size >= 1 ? Acceptable : Intermediate;
    }
};

// Qt's font dialog takes whole sizes only: its size box lets digits alone through and reads
// them as a whole number. That box is the line edit with a whole-number validator; the
// sample is the line edit in a group box.
QLineEdit *fontSizeBox(QFontDialog *dialog)
{
    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
        if (qobject_cast<const QIntValidator *>(edit->validator()))
            return edit;
    return nullptr;
}

QLineEdit *fontSample(QFontDialog *dialog)
{
    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
        if (qobject_cast<QGroupBox *>(edit->parentWidget()))
            return edit;
    return nullptr;
}

// Keeps the sample at the size in the size box, which the dialog itself would set to the
// whole number in front of the decimal sign (or to nothing at all) at every change.
class FractionalSample : public QObject
{
public:
    FractionalSample(QLineEdit *sizeBox, QLineEdit *sample) : QObject(sample), m_sizeBox(sizeBox), m_sample(sample)
    {
        sample->installEventFilter(this);
        connect(sizeBox, &QLineEdit::textChanged, this, &FractionalSample::follow);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_sample && event->type() == QEvent::FontChange)
            follow();
        return QObject::eventFilter(watched, event);
    }

private:
    void follow()
    {
        double size = 0;
        if (!m_sizeBox || !fontsize::parse(m_sizeBox->text(), &size, false) || size < 1)
            return;
        if (m_sample->font().pointSizeF() == size)
            return;
        QFont font = m_sample->font();
        font.setPointSizeF(size);
        m_sample->setFont(font);
    }
    QPointer<QLineEdit> m_sizeBox;
    QLineEdit *m_sample;
};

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
    // The size box takes fractional sizes in the user's way of writing them; the dialog shows
    // a fractional size kept from the last use as it was chosen, not cut to a whole number.
    QPointer<QLineEdit> sizeBox = fontSizeBox(dialog.get());
    if (sizeBox) {
        sizeBox->setValidator(new FontSizeValidator(sizeBox));
        if (QLineEdit *sample = fontSample(dialog.get()))
            new FractionalSample(sizeBox, sample);
        if (FontSize > 0 && FontSize != std::floor(FontSize))
            sizeBox->setText(fontsize::text(FontSize, QLocale()));
    }
    if (dialog->exec() != QDialog::Accepted || !dialog.get()) {
        if (CancelError)
            throw DialogCancelled();
        return false;
    }
    const QFont chosen = dialog->selectedFont();
    double typedSize = 0;
    FontName = chosen.family();
    FontSize = sizeBox && fontsize::parse(sizeBox->text(), &typedSize, false) && typedSize >= 1
                   ? float(typedSize)
                   : float(chosen.pointSizeF());
    FontBold = chosen.bold();
    FontItalic = chosen.italic();
    FontStrikethru = chosen.strikeOut();
    FontUnderline = chosen.underline();
    return true;
}

} // namespace tk
