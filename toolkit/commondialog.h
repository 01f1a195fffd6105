// The common dialog component: one object that shows the file open, file save and font
// dialogs and keeps every setting and result between uses.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include "toolkit/trappederror.h"

#include <stdexcept>

class QWidget;

namespace tk {

// Raised by the Show calls for a cancelled dialog while CancelError is on.
class DialogCancelled : public TrappedError
{
public:
    DialogCancelled() : TrappedError("dialog cancelled") {}
};

class CommonDialog
{
public:
    QString DialogTitle;
    QString FileName;
    QString Filter;
    QString DefaultExt;
    // The file dialogs' "Encoding" choice: the names offered, none for no choice, and the
    // one chosen (shown first as chosen; set to the one picked on OK).
    QStringList Encodings;
    QString Encoding;
    int Flags = 0;
    bool CancelError = false;

    QString FontName;
    float FontSize = 8.0f;
    bool FontBold = false;
    bool FontItalic = false;
    bool FontStrikethru = false;
    bool FontUnderline = false;

    // Each shows its dialog modally. On OK the results are set and true is returned; on a
    // cancel the results stay as they were and the call returns false, or raises
    // DialogCancelled while CancelError is on.
    bool ShowOpen();
    bool ShowSave();
    bool ShowFont();

    // The file dialog's entries for a Filter value: "Desc|pattern;pattern|..." pairs, or a
    // bare pattern list offered as one entry. Each entry is (label, patterns).
    static QList<QPair<QString, QStringList>> filterEntries(const QString &filter);

private:
    bool showFileDialog(bool save);
    QString m_lastFolder;
};

} // namespace tk
