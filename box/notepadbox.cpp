// The editor box: typing, the program's own edits, and the notifications of both.
#include "box/notepadbox.h"

#include "box/largearrays.h"
#include "box/scintillaloader.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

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
    // Tab types a tab, a character like any other: 9.
    if (key == Qt::Key_Tab && !(mods & Qt::ShiftModifier))
        return 9;
    const QString text = event->text();
    if (text.isEmpty())
        return 0;
    const char32_t c = text.toUcs4().value(0);
    // A control character that no key gives (typed from user text) is a character too.
    if ((c < 32 || c == 127) && key != 0)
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
    // Edits are noticed through the notifications sent before text is inserted or deleted.
    // QScintilla's handling of the ones sent after an edit costs time in proportion to the
    // edit's position (it counts characters up to it for a screen reader), which makes
    // typing at the end of a large document slow; the ones sent before cost nothing. They
    // also tell where the text changed, for the preview write of what changed.
    SendScintilla(SCI_SETMODEVENTMASK, long(SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE));
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this, &NotepadBox::textAboutToChange);
    // No overtype mode: a character always goes in before the caret.
    SendScintilla(SCI_CLEARCMDKEY, long(SCK_INSERT));
    // Scintilla lays out a whole line again after each change to it, measuring it in
    // pieces; pieces under 30 bytes are taken from this cache. Its default of 1,024
    // pieces covers a screenful, not a long line of short styled runs (a minified page
    // in colour), which otherwise is measured anew at every keystroke; the colouring
    // makes it larger still for a longer line.
    SendScintilla(SCI_SETPOSITIONCACHE, 65536L);
    // QScintilla counts the caret's column from the start of its line after every change
    // and caret move, for a cursor signal and brace matching that nothing here uses; in
    // a long line (a minified page) that count costs more than the key itself.
    disconnect(this, SIGNAL(SCN_UPDATEUI(int)), this, SLOT(handleUpdateUI(int)));
}

void NotepadBox::addEditObserver(std::unique_ptr<EditObserver> observer)
{
    m_observers.push_back(std::move(observer));
}

void NotepadBox::changeEvent(QEvent *event)
{
    QsciScintilla::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        Q_EMIT paletteChanged();
}

void NotepadBox::paintEvent(QPaintEvent *event)
{
    // A line that grew since it was last shown is laid out here into new arrays, the old
    // ones freed just before: in a long line they take over the old ones' pages.
    largearrays::Reuse reuse;
    QsciScintilla::paintEvent(event);
}

const char *NotepadBox::characterPointer() const
{
    return static_cast<const char *>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
}

NotepadBox::Pieces NotepadBox::pieces() const
{
    // The editor's buffer has a gap at the last edit; a range that does not span it is
    // handed out in place.
    const qint64 length = byteLength();
    const qint64 gap = std::clamp<qint64>(SendScintilla(SCI_GETGAPPOSITION), 0, length);
    const auto range = [this](qint64 start, qint64 count) {
        return count == 0 ? nullptr
                          : reinterpret_cast<const char *>(
                                SendScintilla(SCI_GETRANGEPOINTER, static_cast<unsigned long>(start), long(count)));
    };
    return {range(0, gap), gap, range(gap, length - gap), length - gap};
}

void NotepadBox::append(const Pieces &text, QByteArray &out, qint64 start, qint64 end)
{
    if (start < text.firstLength) {
        const qint64 stop = std::min(end, text.firstLength);
        out.append(text.first + start, stop - start);
        start = stop;
    }
    if (start < end)
        out.append(text.second + (start - text.firstLength), end - start);
}

qint64 NotepadBox::byteLength() const { return SendScintilla(SCI_GETLENGTH); }

QByteArray NotepadBox::bytes() const
{
    return QByteArray(characterPointer(), byteLength());
}

template <typename F> void NotepadBox::asOneEdit(F &&action)
{
    if (m_editDepth == 0) {
        // An earlier edit from outside gets its own Change before this action's.
        raisePendingChange();
        m_changedInEdit = false;
    }
    ++m_editDepth;
    action();
    if (--m_editDepth != 0)
        return;
    const bool changed = m_changedInEdit;
    m_changedInEdit = false;
    tellEditComplete();
    if (changed)
        Q_EMIT Change();
}

void NotepadBox::tellEditComplete()
{
    for (const auto &observer : m_observers)
        observer->editComplete();
}

void NotepadBox::textAboutToChange(int position, int type, const char *, int length)
{
    if (!(type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE)))
        return;
    m_lowestChange = std::min<qint64>(m_lowestChange, position);
    // Still the length before the change.
    const qint64 after = byteLength() - position - (type & SC_MOD_BEFOREDELETE ? length : 0);
    m_unchangedTail = std::min(m_unchangedTail, after);
    for (const auto &observer : m_observers)
        observer->textAboutToChange(type & SC_MOD_BEFOREINSERT, position, length);
    if (m_editDepth > 0)
        m_changedInEdit = true;
    else
        editOutsideAction();
}

void NotepadBox::editOutsideAction()
{
    if (m_changePending)
        return;
    // Raised from inside Scintilla, in the middle of the edit (a paste over a selection
    // is a deletion and then an insertion): Change follows once the edit is complete.
    m_changePending = true;
    QMetaObject::invokeMethod(this, &NotepadBox::raisePendingChange, Qt::QueuedConnection);
}

void NotepadBox::raisePendingChange()
{
    if (!m_changePending)
        return;
    m_changePending = false;
    tellEditComplete();
    Q_EMIT Change();
}

void NotepadBox::snippetKeyBegins()
{
    m_inSnippetKey = true;
    if (!m_snippetStepOpen) {
        // One undo action from the snippet's first key to its last: Scintilla would merge
        // the typing anyway, but not the first key that replaces a selection with the rest.
        SendScintilla(SCI_BEGINUNDOACTION);
        m_snippetStepOpen = true;
    }
}

void NotepadBox::snippetKeyEnds() { m_inSnippetKey = false; }

void NotepadBox::endSnippet()
{
    if (!m_snippetStepOpen)
        return;
    m_snippetStepOpen = false;
    SendScintilla(SCI_ENDUNDOACTION);
}

void NotepadBox::otherInput()
{
    // The user's own input between a snippet's keys is a step of its own.
    if (!m_inSnippetKey)
        endSnippet();
}

namespace {

// What Scintilla keeps with a document rather than with the box, so that a document put
// in its place starts without it; read from the old document, given to the new one where
// it starts otherwise. The text's own marks (indicators, line states) go with the old
// text, as they would with its deletion.
constexpr std::pair<unsigned, unsigned> DocumentSettings[] = {
    {QsciScintillaBase::SCI_GETCODEPAGE, QsciScintillaBase::SCI_SETCODEPAGE},
    {QsciScintillaBase::SCI_GETEOLMODE, QsciScintillaBase::SCI_SETEOLMODE},
    // The colouring asks for styles as the container lexer.
    {QsciScintillaBase::SCI_GETLEXER, QsciScintillaBase::SCI_SETLEXER},
    {QsciScintillaBase::SCI_GETREADONLY, QsciScintillaBase::SCI_SETREADONLY},
    {QsciScintillaBase::SCI_GETTABWIDTH, QsciScintillaBase::SCI_SETTABWIDTH},
    {QsciScintillaBase::SCI_GETINDENT, QsciScintillaBase::SCI_SETINDENT},
    {QsciScintillaBase::SCI_GETUSETABS, QsciScintillaBase::SCI_SETUSETABS},
    {QsciScintillaBase::SCI_GETTABINDENTS, QsciScintillaBase::SCI_SETTABINDENTS},
    {QsciScintillaBase::SCI_GETBACKSPACEUNINDENTS, QsciScintillaBase::SCI_SETBACKSPACEUNINDENTS},
    {QsciScintillaBase::SCI_GETLINEENDTYPESALLOWED, QsciScintillaBase::SCI_SETLINEENDTYPESALLOWED},
    {QsciScintillaBase::SCI_GETINDICATORCURRENT, QsciScintillaBase::SCI_SETINDICATORCURRENT},
    {QsciScintillaBase::SCI_GETINDICATORVALUE, QsciScintillaBase::SCI_SETINDICATORVALUE},
};
constexpr size_t DocumentSettingCount = std::size(DocumentSettings);

QByteArray wordCharsOf(const QsciScintillaBase &box)
{
    QByteArray chars(256, '\0');
    chars.truncate(box.SendScintilla(QsciScintillaBase::SCI_GETWORDCHARS, 0UL, chars.data()));
    return chars;
}

// Room for typing after a text put in whole: filled to the last byte, the buffer would
// grow within the first keystrokes, copying the whole text while the user waits.
qint64 withTypingRoom(qint64 length)
{
    return std::min(length + std::min<qint64>(length, 1 << 20), NotepadBox::MaxBytes);
}

} // namespace

NotepadBox::Loading::Loading(const NotepadBox *box, qint64 expected)
    : m_box(box), m_oldLength(box->byteLength())
{
    const long options = box->SendScintilla(SCI_GETDOCUMENTOPTIONS);
    m_loader = reinterpret_cast<ILoader *>(
        box->SendScintilla(SCI_CREATELOADER, static_cast<unsigned long>(withTypingRoom(std::max<qint64>(expected, 0))),
                           options));
    m_failed = m_loader == nullptr;
}

NotepadBox::Loading::~Loading()
{
    if (m_loader)
        m_loader->Release();
}

bool NotepadBox::Loading::add(const char *data, qint64 length)
{
    if (m_failed)
        return false;
    if (length <= 0)
        return true;
    if (m_length + length > MaxBytes || m_loader->AddData(data, length) != 0) {
        m_failed = true;
        return false;
    }
    if (m_same) {
        // Compared as it comes, while it is in the cache: the old text put back as it was
        // is no change.
        m_same = m_length + length <= m_oldLength &&
                 std::memcmp(reinterpret_cast<const char *>(m_box->SendScintilla(
                                 SCI_GETRANGEPOINTER, static_cast<unsigned long>(m_length), long(length))),
                             data, size_t(length)) == 0;
    }
    if (m_lineEnd == LineEnd::NotYet || m_lineEnd == LineEnd::AfterCr)
        noteLineEnd(data, length);
    m_length += length;
    return true;
}

void NotepadBox::Loading::noteLineEnd(const char *data, qint64 length)
{
    if (m_lineEnd == LineEnd::AfterCr) {
        m_lineEnd = data[0] == '\n' ? LineEnd::CrLf : LineEnd::Cr;
        return;
    }
    const void *lf = std::memchr(data, '\n', size_t(length));
    const qint64 before = lf ? static_cast<const char *>(lf) - data : length;
    const void *cr = std::memchr(data, '\r', size_t(before));
    if (cr) {
        const qint64 at = static_cast<const char *>(cr) - data;
        m_lineEnd = at + 1 == length ? LineEnd::AfterCr : data[at + 1] == '\n' ? LineEnd::CrLf : LineEnd::Cr;
    } else if (lf) {
        m_lineEnd = LineEnd::Lf;
    }
}

QByteArrayView NotepadBox::Loading::firstLineEnd() const
{
    switch (m_lineEnd) {
    case LineEnd::Lf:
        return QByteArrayView("\n", 1);
    case LineEnd::Cr:
    case LineEnd::AfterCr:
        return QByteArrayView("\r", 1);
    case LineEnd::CrLf:
        return QByteArrayView("\r\n", 2);
    case LineEnd::NotYet:
        break;
    }
    return {};
}

std::unique_ptr<NotepadBox::Loading> NotepadBox::startLoading(qint64 expected) const
{
    return std::unique_ptr<Loading>(new Loading(this, expected));
}

void NotepadBox::setBytes(const char *data, qint64 length)
{
    std::unique_ptr<Loading> text = startLoading(length);
    text->add(data, length);
    setText(std::move(text));
}

void NotepadBox::setText(std::unique_ptr<Loading> text)
{
    if (!text || text->failed())
        return;
    endSnippet();
    m_settingWholeText = true;
    asOneEdit([&] {
        const qint64 oldLength = byteLength();
        const bool differs = !text->m_same || text->m_length != oldLength;
        // Whatever follows the text's edits is told of the swap as of Scintilla's own
        // deletion of the old text and insertion of the new, each while the box holds the
        // text it names.
        if (oldLength > 0)
            Q_EMIT SCN_MODIFIED(0, SC_MOD_BEFOREDELETE, nullptr, int(oldLength), 0, 0, 0, 0, 0, 0);
        long settings[DocumentSettingCount];
        for (size_t i = 0; i < DocumentSettingCount; ++i)
            settings[i] = SendScintilla(DocumentSettings[i].first);
        const QByteArray wordChars = wordCharsOf(*this);
        const long undo = SendScintilla(SCI_GETUNDOCOLLECTION);
        const long characterIndex = SendScintilla(SCI_GETLINECHARACTERINDEX);
        // The box holds its document's one reference from here, and the old document,
        // its text and its buffers go at once. QsciScintilla's own record of the first
        // document is left behind; it reads it only to give the box another QsciDocument,
        // which nothing here does.
        void *document = std::exchange(text->m_loader, nullptr)->ConvertToDocument();
        SendScintilla(SCI_SETDOCPOINTER, 0UL, document);
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document);
        for (size_t i = 0; i < DocumentSettingCount; ++i)
            if (SendScintilla(DocumentSettings[i].first) != settings[i])
                SendScintilla(DocumentSettings[i].second, static_cast<unsigned long>(settings[i]));
        if (wordCharsOf(*this) != wordChars)
            SendScintilla(SCI_SETWORDCHARS, 0UL, wordChars.constData());
        // A screen reader's index of the lines in characters, kept up for the new text.
        if (characterIndex != SC_LINECHARACTERINDEX_NONE)
            SendScintilla(SCI_ALLOCATELINECHARACTERINDEX, static_cast<unsigned long>(characterIndex));
        // The loader's document collects no undo: the new text is not undoable, and no
        // second copy of it is kept.
        SendScintilla(SCI_SETUNDOCOLLECTION, static_cast<unsigned long>(undo));
        if (text->m_length > 0)
            Q_EMIT SCN_MODIFIED(0, SC_MOD_BEFOREINSERT, nullptr, int(text->m_length), 0, 0, 0, 0, 0, 0);
        // The caret at the start, the view at the top left. Not by moving the caret there:
        // Scintilla would lay out the whole first line to show it, before the text is
        // coloured, and again in the paint once it is, which in a long line (a minified
        // page) doubles the time to open it.
        SendScintilla(SCI_SETEMPTYSELECTION, 0L);
        SendScintilla(SCI_SETFIRSTVISIBLELINE, 0L);
        SendScintilla(SCI_SETXOFFSET, 0L);
        // The text put back as it was is no change.
        m_changedInEdit = differs;
    });
    m_settingWholeText = false;
    Q_EMIT documentReplaced();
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

void NotepadBox::replaceRange(qint64 start, qint64 end, const QByteArray &bytes)
{
    otherInput();
    asOneEdit([&] {
        SendScintilla(SCI_SETTARGETRANGE, static_cast<unsigned long>(start), long(end));
        SendScintilla(SCI_REPLACETARGET, static_cast<uintptr_t>(bytes.size()), bytes.constData());
    });
}

void NotepadBox::replaceSplices(const std::vector<Splice> &splices, const QByteArray &with)
{
    if (splices.empty())
        return;
    const bool oneStretch = splices.size() > 1 && std::any_of(m_observers.begin(), m_observers.end(),
                                                              [](const auto &o) { return o->wantsOneStretch(); });
    if (oneStretch) {
        // An assistive client is told each change with its place counted in characters
        // from the top of the text: for thousands of splices, that count alone would hold
        // the program up for minutes. It is told one change of the whole stretch instead.
        const Pieces text = pieces();
        QByteArray stretch;
        for (size_t i = 0; i < splices.size(); ++i) {
            if (i > 0)
                append(text, stretch, splices[i - 1].end, splices[i].start);
            stretch.append(with.constData() + splices[i].at, splices[i].length);
        }
        replaceRange(splices.front().start, splices.back().end, stretch);
        return;
    }
    otherInput();
    asOneEdit([&] {
        for (const auto &observer : m_observers)
            observer->textAboutToBeSpliced(splices);
        SendScintilla(SCI_BEGINUNDOACTION);
        // Each splice moves the text after it; the ones after it are found that far on.
        qint64 shift = 0;
        for (const Splice &s : splices) {
            SendScintilla(SCI_SETTARGETRANGE, static_cast<unsigned long>(s.start + shift), long(s.end + shift));
            SendScintilla(SCI_REPLACETARGET, static_cast<uintptr_t>(s.length), with.constData() + s.at);
            shift += s.length - (s.end - s.start);
        }
        SendScintilla(SCI_ENDUNDOACTION);
    });
}

qint64 NotepadBox::takeLowestChange() { return std::exchange(m_lowestChange, NoChange); }

qint64 NotepadBox::takeUnchangedTail() { return std::exchange(m_unchangedTail, NoChange); }

bool NotepadBox::hasSelectedBytes() const { return !SendScintilla(SCI_GETSELECTIONEMPTY); }

void NotepadBox::selectEverything()
{
    SendScintilla(SCI_SETSEL, 0L, SendScintilla(SCI_GETLENGTH));
}

void NotepadBox::keyPressEvent(QKeyEvent *event)
{
    // Only keys from the keyboard: the program's simulated typing delivers many keys in a
    // row, and drawing each one on its own would slow it down.
    KeyInHand key;
    key.typesAtCaret = event->spontaneous() && typesAtCaret(event);
    KeyInHand *outer = std::exchange(m_keyInHand, event->spontaneous() ? &key : nullptr);
    handleKey(event);
    m_keyInHand = outer;
    if (key.afterDrawn.empty())
        return;
    // The key on screen first: the paint Scintilla asked for is done now rather than on
    // the next turn of the event loop.
    if (QWidget *top = window())
        QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
    for (const auto &action : key.afterDrawn)
        action();
}

bool NotepadBox::afterKeyDrawn(std::function<void()> action)
{
    if (!m_keyInHand)
        return false;
    m_keyInHand->afterDrawn.push_back(std::move(action));
    return true;
}

void NotepadBox::handleKey(QKeyEvent *event)
{
    otherInput();
    raisePendingChange();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Ctrl+Tab and Ctrl+Shift+Tab move the focus on, as in other text areas; the window
    // does that, Tab itself types a tab.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && (mods & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    // No overtype mode to switch to.
    if (event->key() == Qt::Key_Insert && !(mods & (Qt::ShiftModifier | Qt::ControlModifier))) {
        event->accept();
        return;
    }
    // Alt with a character that opened no menu types nothing (Scintilla would type the
    // character); Alt with a key of its own (Alt+Backspace, Alt with an arrow) still works.
    if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && !event->text().isEmpty() &&
        event->text().at(0).isPrint()) {
        event->ignore();
        return;
    }
    int keyAscii = keyAsciiOf(event);
    if (keyAscii != 0)
        Q_EMIT KeyPress(keyAscii);
    if (m_windowKeys.contains(event->keyCombination())) {
        event->accept();
        Q_EMIT windowKey(event->keyCombination());
        return;
    }
    asOneEdit([&] {
        const QString text = event->text();
        const bool beyondBmp = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
        // Scintilla's key handling drops characters outside the Basic Multilingual Plane;
        // type them as a keyboard's input method would.
        if (beyondBmp && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            const QByteArray utf8 = text.toUtf8();
            // Added at a plain caret, so that it merges with the typing around it for Undo.
            if (hasSelectedBytes())
                SendScintilla(SCI_REPLACESEL, utf8.constData());
            else
                SendScintilla(SCI_ADDTEXT, static_cast<uintptr_t>(utf8.size()), utf8.constData());
            event->accept();
            return;
        }
        if (typeDirectly(event))
            return;
        // It drops control characters too; one that comes as a character of its own (NUL,
        // BEL, ESC, VT, FF, DEL from user text) goes in as that byte.
        if (event->key() == 0 && text.size() == 1 && (text[0].unicode() < 32 || text[0].unicode() == 127) &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            const char byte = char(text[0].unicode());
            if (hasSelectedBytes())
                SendScintilla(SCI_REPLACESEL, "");
            SendScintilla(SCI_ADDTEXT, 1UL, &byte);
            event->accept();
            return;
        }
        QsciScintilla::keyPressEvent(event);
    });
}

bool NotepadBox::typesAtCaret(const QKeyEvent *event) const
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    if (text.isEmpty() || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return false;
    for (const QChar c : text)
        if (c.unicode() < 32 || c.unicode() == 127)
            return false;
    return !SendScintilla(SCI_GETOVERTYPE) && SendScintilla(SCI_GETSELECTIONS) == 1 && !hasSelectedBytes();
}

bool NotepadBox::typeDirectly(QKeyEvent *event)
{
    // Scintilla's own typing lays out the caret's whole line after every character, to
    // bring the caret into view, which makes typing slow in proportion to the line's
    // length. A plain character at a plain caret goes in directly; the caret is brought
    // into view once the burst of keystrokes is over.
    if (!typesAtCaret(event))
        return false;
    const QString text = event->text();
    const QByteArray utf8 = text.toUtf8();
    SendScintilla(SCI_ADDTEXT, static_cast<uintptr_t>(utf8.size()), utf8.constData());
    event->accept();
    if (!m_caretShowPending) {
        m_caretShowPending = true;
        QMetaObject::invokeMethod(this, &NotepadBox::showCaret, Qt::QueuedConnection);
    }
    return true;
}

void NotepadBox::showCaret()
{
    m_caretShowPending = false;
    SendScintilla(SCI_SCROLLCARET);
    // Up and Down keep to the column typed last, as after Scintilla's own typing.
    SendScintilla(SCI_CHOOSECARETX);
}

void NotepadBox::inputMethodEvent(QInputMethodEvent *event)
{
    otherInput();
    raisePendingChange();
    if (!event->commitString().isEmpty()) {
        int keyAscii = int(event->commitString().toUcs4().value(0));
        Q_EMIT KeyPress(keyAscii);
    }
    asOneEdit([&] { QsciScintilla::inputMethodEvent(event); });
}

void NotepadBox::contextMenuEvent(QContextMenuEvent *event)
{
    otherInput();
    asOneEdit([&] { QsciScintilla::contextMenuEvent(event); });
}

namespace {

// The file a drag carries from a file manager: its first URL, when that names a local
// file. A drag whose source allows no copy is not taken as a file: the source could only
// be told the file was moved.
QString draggedFile(const QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (!mime || !mime->hasUrls() || !(event->possibleActions() & Qt::CopyAction))
        return QString();
    const QList<QUrl> urls = mime->urls();
    return !urls.isEmpty() && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
}

} // namespace

void NotepadBox::dragEnterEvent(QDragEnterEvent *event)
{
    if (draggedFile(event).isEmpty())
        return QsciScintilla::dragEnterEvent(event);
    // No drop caret for a file: it is opened, not inserted.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void NotepadBox::dragMoveEvent(QDragMoveEvent *event)
{
    if (draggedFile(event).isEmpty())
        return QsciScintilla::dragMoveEvent(event);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void NotepadBox::dropEvent(QDropEvent *event)
{
    otherInput();
    const QString file = draggedFile(event);
    if (!file.isEmpty()) {
        // Copy: the source keeps its file. The file opens after the drop has been answered,
        // so a prompt on the way does not keep the source waiting.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        QMetaObject::invokeMethod(this, [this, file] { Q_EMIT fileDropped(file); }, Qt::QueuedConnection);
        return;
    }
    asOneEdit([&] { QsciScintilla::dropEvent(event); });
    // Scintilla leaves the drop caret drawn where the text went in; the caret that typing
    // follows is the real one, at the end of the dropped text.
    QDragLeaveEvent leave;
    QsciScintilla::dragLeaveEvent(&leave);
}

void NotepadBox::mousePressEvent(QMouseEvent *event)
{
    otherInput();
    asOneEdit([&] { QsciScintilla::mousePressEvent(event); });
}

void NotepadBox::mouseReleaseEvent(QMouseEvent *event)
{
    asOneEdit([&] { QsciScintilla::mouseReleaseEvent(event); });
}

void NotepadBox::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging text runs the whole drag and drop inside this event: one Change for it.
    asOneEdit([&] { QsciScintilla::mouseMoveEvent(event); });
}
