#include "editor/notepadbox.h"

#include "editor/htmlcolours.h"

#include <QKeyEvent>

#include <algorithm>
#include <cstring>

int keyAsciiOf(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const int key = event->key();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return 13;
    if (mods & (Qt::ControlModifier | Qt::AltModifier))
        return 0;
    const QString text = event->text();
    if (text.isEmpty())
        return 0;
    const char32_t c = text.toUcs4().value(0);
    if (c < 32 || c == 127)
        return 0;
    return int(c);
}

NotepadBox::NotepadBox(QWidget *parent)
    : QsciScintilla(parent)
{
    setUtf8(true);
    SendScintilla(SCI_SETEOLMODE, SC_EOL_CRLF);
    setWrapMode(WrapNone);
    SendScintilla(SCI_SETHSCROLLBAR, 1);
    SendScintilla(SCI_SETVSCROLLBAR, 1);
    // Both bars always show, as in a text box with scroll bars set, whatever the text.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Scroll width follows the longest line seen instead of a fixed width.
    SendScintilla(SCI_SETSCROLLWIDTH, 1);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);
    for (int m = 0; m < 5; ++m)
        setMarginWidth(m, 0);
    SendScintilla(SCI_SETMARGINLEFT, 0, 2L);
    const QFont font(QStringLiteral("Times New Roman"), 12);
    setFont(font);
    SendScintilla(SCI_STYLESETFONT, STYLE_DEFAULT, font.family().toUtf8().constData());
    SendScintilla(SCI_STYLESETSIZE, STYLE_DEFAULT, 12);
    SendScintilla(SCI_STYLECLEARALL);
    // No modification notifications: QScintilla's handling of each one costs time in
    // proportion to the edit's position, which makes typing at the end of a large
    // document slow. Edits are detected through the save point instead (asOneEdit).
    SendScintilla(SCI_SETMODEVENTMASK, 0L);
    m_colours = new HtmlColours(this);
    m_colours->setEnabled(true);
}

void NotepadBox::setSyntaxColouring(bool on) { m_colours->setEnabled(on); }

void NotepadBox::changeEvent(QEvent *event)
{
    QsciScintilla::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        m_colours->applyPalette();
}

const char *NotepadBox::characterPointer() const
{
    return static_cast<const char *>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
}

qint64 NotepadBox::byteLength() const { return SendScintilla(SCI_GETLENGTH); }

QByteArray NotepadBox::bytes() const
{
    return QByteArray(characterPointer(), byteLength());
}

template <typename F> void NotepadBox::asOneEdit(F &&action)
{
    // The save point marks the text before the action; GETMODIFY then tells whether the
    // action changed it.
    if (m_editDepth++ == 0) {
        m_changedInEdit = false;
        SendScintilla(SCI_SETSAVEPOINT);
    }
    action();
    if (--m_editDepth == 0 && (m_changedInEdit || SendScintilla(SCI_GETMODIFY))) {
        m_changedInEdit = false;
        Q_EMIT Change();
    }
}

void NotepadBox::setBytes(const char *data, qint64 length)
{
    m_settingWholeText = true;
    asOneEdit([&] {
        const qint64 oldLength = byteLength();
        m_changedInEdit = oldLength != length || (length > 0 && std::memcmp(characterPointer(), data, size_t(length)) != 0);
        // Undo would keep a second copy of the whole text; a replaced document is not
        // undoable anyway.
        SendScintilla(SCI_SETUNDOCOLLECTION, 0L);
        SendScintilla(SCI_CLEARALL);
        // One append sizes the buffer itself; allocating first only doubles the work.
        if (length > 0)
            SendScintilla(SCI_APPENDTEXT, static_cast<uintptr_t>(length), data);
        SendScintilla(SCI_SETUNDOCOLLECTION, 1L);
        SendScintilla(SCI_EMPTYUNDOBUFFER);
        SendScintilla(SCI_GOTOPOS, 0L);
    });
    m_settingWholeText = false;
}

void NotepadBox::adoptLineEndOf(const char *data, qint64 length)
{
    for (qint64 i = 0; i < length; ++i) {
        if (data[i] == '\n') {
            SendScintilla(SCI_SETEOLMODE, SC_EOL_LF);
            return;
        }
        if (data[i] == '\r') {
            const bool pair = i + 1 < length && data[i + 1] == '\n';
            SendScintilla(SCI_SETEOLMODE, pair ? SC_EOL_CRLF : SC_EOL_CR);
            return;
        }
    }
    SendScintilla(SCI_SETEOLMODE, SC_EOL_CRLF);
}

bool NotepadBox::hasSelectedBytes() const { return !SendScintilla(SCI_GETSELECTIONEMPTY); }

void NotepadBox::selectEverything()
{
    SendScintilla(SCI_SETSEL, 0L, SendScintilla(SCI_GETLENGTH));
}

void NotepadBox::keyPressEvent(QKeyEvent *event)
{
    int keyAscii = keyAsciiOf(event);
    if (keyAscii != 0)
        Q_EMIT KeyPress(keyAscii);
    asOneEdit([&] {
        const QString text = event->text();
        const bool beyondBmp = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
        // Scintilla's key handling drops characters outside the Basic Multilingual Plane;
        // type them as a keyboard's input method would.
        if (beyondBmp && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            SendScintilla(SCI_REPLACESEL, text.toUtf8().constData());
            event->accept();
            return;
        }
        QsciScintilla::keyPressEvent(event);
    });
}

void NotepadBox::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty()) {
        int keyAscii = int(event->commitString().toUcs4().value(0));
        Q_EMIT KeyPress(keyAscii);
    }
    asOneEdit([&] { QsciScintilla::inputMethodEvent(event); });
}

void NotepadBox::contextMenuEvent(QContextMenuEvent *event)
{
    asOneEdit([&] { QsciScintilla::contextMenuEvent(event); });
}

void NotepadBox::dropEvent(QDropEvent *event)
{
    asOneEdit([&] { QsciScintilla::dropEvent(event); });
}

void NotepadBox::mousePressEvent(QMouseEvent *event)
{
    asOneEdit([&] { QsciScintilla::mousePressEvent(event); });
}

void NotepadBox::mouseReleaseEvent(QMouseEvent *event)
{
    asOneEdit([&] { QsciScintilla::mouseReleaseEvent(event); });
}
