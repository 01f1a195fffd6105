// What a screen reader is told about the editor box, and how the box's edits reach it.
#include "box/notepadaccessible.h"

#include "box/notepadbox.h"

#include <QFontMetrics>

#include <algorithm>

namespace {

// Qt calls this with the class names of an object in turn, and a null answer sends it on to the
// next factory or base class. A non-null answer becomes the widget's interface, which Qt then owns
// and deletes.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("NotepadBox") && object && object->isWidgetType())
        return new NotepadAccessible(static_cast<NotepadBox *>(object));
    return nullptr;
}

// The box's accessible interface while an assistive client listens, else none. Nothing is
// asked of the interface, and nothing counted, while no client listens.
NotepadAccessible *listening(NotepadBox *box)
{
    // Tested first, because the query below would create the interface if the box had none yet.
    if (!QAccessible::isActive())
        return nullptr;
    // If something asked for the box's interface before the factory was installed, Qt holds one of
    // another class; the cast then gives null and the callers skip their work.
    return dynamic_cast<NotepadAccessible *>(QAccessible::queryAccessibleInterface(box));
}

// Hands the box's edits on to its interface.
class EditsTold : public NotepadBox::EditObserver
{
public:
    // The box owns its observers, so the pointer stays valid for as long as this object is used.
    explicit EditsTold(NotepadBox *box) : m_box(box) {}
    void textAboutToChange(bool insertion, qint64 position, qint64 length) override
    {
        // Looked up again at each notification, since a client may start or stop listening between
        // two edits.
        if (NotepadAccessible *a = listening(m_box))
            a->textAboutToChange(insertion, position, length);
    }
    void editComplete() override
    {
        if (NotepadAccessible *a = listening(m_box))
            a->sendChanges();
    }
    // True makes replaceSplices put many splices through one replaceRange, so the client hears of
    // a single stretch and offsets are counted for that stretch alone.
    bool wantsOneStretch() const override { return listening(m_box) != nullptr; }

private:
    NotepadBox *m_box;
};

} // namespace

void NotepadAccessible::attach(NotepadBox *box)
{
    // The factory serves the whole process, so one installation is enough however many boxes are
    // attached.
    static bool installed = false;
    if (!installed) {
        // Asked before the editor's own factory, since the most derived class name is
        // tried first.
        QAccessible::installFactory(factory);
        installed = true;
    }
    box->addEditObserver(std::make_unique<EditsTold>(box));
    // Catches caret moves that come without an edit. With the box as context object, the
    // connection ends when the box does.
    QObject::connect(box, &QsciScintillaBase::SCN_UPDATEUI, box, [box] {
        if (NotepadAccessible *a = listening(box))
            a->viewUpdated();
    });
}

NotepadAccessible::NotepadAccessible(NotepadBox *box)
    : QAccessibleWidget(box, QAccessible::EditableText)
{
    QAccessible::installActivationObserver(this);
}

// Qt keeps a plain pointer to the observer, so it has to be taken back before the object goes.
NotepadAccessible::~NotepadAccessible() { QAccessible::removeActivationObserver(this); }

// Both stages are dropped whichever way the state changes. Edits made while nobody listens are not
// announced, so a pending insertion kept across that time could be read from a position the text
// has since moved away from.
void NotepadAccessible::accessibilityActiveChanged(bool active)
{
    Q_UNUSED(active);
    m_pending.reset();
    m_ready.reset();
}

NotepadBox *NotepadAccessible::box() const { return static_cast<NotepadBox *>(widget()); }

// The class has several bases, each at its own address inside the object. The cast to the exact
// base adjusts the pointer before it becomes void*; returning plain this would hand Qt the wrong
// one.
void *NotepadAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State NotepadAccessible::state() const
{
    QAccessible::State st = QAccessibleWidget::state();
    st.selectableText = true;
    st.multiLine = true;
    st.editable = !box()->isReadOnly();
    st.readOnly = box()->isReadOnly();
    return st;
}

// Scintilla counts the requests for an index, so the flag keeps this to one. It stays true when
// setText swaps the document, because setText allocates the same index again for the new one.
void NotepadAccessible::ensureIndex() const
{
    if (!m_indexed) {
        box()->SendScintilla(QsciScintillaBase::SCI_ALLOCATELINECHARACTERINDEX,
                             QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16);
        m_indexed = true;
    }
}

qint64 NotepadAccessible::offsetOf(qint64 position) const
{
    ensureIndex();
    const NotepadBox *b = box();
    position = std::clamp<qint64>(position, 0, b->byteLength());
    const long line = b->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position));
    const long lineStart = b->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const long lineOffset = b->SendScintilla(QsciScintillaBase::SCI_INDEXPOSITIONFROMLINE, static_cast<unsigned long>(line),
                                             long(QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16));
    return lineOffset + b->SendScintilla(QsciScintillaBase::SCI_COUNTCODEUNITS, static_cast<unsigned long>(lineStart),
                                         long(position));
}

qint64 NotepadAccessible::positionOf(qint64 offset) const
{
    ensureIndex();
    const NotepadBox *b = box();
    // Answered here so that a 0 from the editor further down has one meaning left: the offset lies
    // past the end.
    if (offset <= 0)
        return 0;
    const long line = b->SendScintilla(QsciScintillaBase::SCI_LINEFROMINDEXPOSITION, static_cast<unsigned long>(offset),
                                       long(QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16));
    const long lineStart = b->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const long lineOffset = b->SendScintilla(QsciScintillaBase::SCI_INDEXPOSITIONFROMLINE, static_cast<unsigned long>(line),
                                             long(QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16));
    const long position = b->SendScintilla(QsciScintillaBase::SCI_POSITIONRELATIVECODEUNITS,
                                           static_cast<unsigned long>(lineStart), long(offset - lineOffset));
    // Past the end the editor answers 0.
    return (position == 0 && offset > 0) ? b->byteLength() : position;
}

void NotepadAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // An empty selection counts as none, and both offsets are then 0.
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = int(offsetOf(box()->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART)));
    *endOffset = int(offsetOf(box()->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND)));
}

int NotepadAccessible::selectionCount() const { return box()->hasSelectedBytes() ? 1 : 0; }

// One selection is all this interface offers, so adding one replaces what was selected.
void NotepadAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void NotepadAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection to the caret; the text and the caret stay where they are.
    if (selectionIndex == 0)
        box()->SendScintilla(QsciScintillaBase::SCI_SETEMPTYSELECTION,
                             static_cast<unsigned long>(box()->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS)));
}

void NotepadAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The first argument is the anchor and the second the caret, so the caret lands at endOffset.
    // A negative offset becomes 0 in positionOf; passed on raw, Scintilla would take a negative
    // caret as the end of the text.
    if (selectionIndex == 0)
        box()->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(positionOf(startOffset)),
                             long(positionOf(endOffset)));
}

int NotepadAccessible::cursorPosition() const
{
    return int(offsetOf(box()->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS)));
}

void NotepadAccessible::setCursorPosition(int position)
{
    // This also drops the selection and scrolls the caret into view.
    box()->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(positionOf(position)));
}

// Takes byte positions and returns text. Each offset is counted only if its pointer is given,
// since counting costs time in proportion to the line; text() passes none.
QString NotepadAccessible::range(qint64 start, qint64 end, int *startOffset, int *endOffset) const
{
    // Set before the test for an empty range, so that an empty one still reports its place.
    if (startOffset)
        *startOffset = int(offsetOf(start));
    if (endOffset)
        *endOffset = int(offsetOf(end));
    if (end <= start)
        return QString();
    // The pointers lead into the editor's own buffer and hold only until the next edit, hence the
    // copy.
    const NotepadBox::Pieces p = box()->pieces();
    // Copied from the two pieces, so reading moves no text.
    QByteArray bytes;
    bytes.reserve(end - start);
    // With a first piece of 10 bytes, the range 8 to 13 takes bytes 8 and 9 here and three more
    // from the start of the second piece.
    if (start < p.firstLength)
        bytes.append(p.first + start, std::min(end, p.firstLength) - start);
    if (end > p.firstLength) {
        // Positions in the second piece count from its own start: with a first piece of 10 bytes,
        // the range 12 to 15 gives from = 2 and three bytes.
        const qint64 from = std::max(start, p.firstLength) - p.firstLength;
        bytes.append(p.second + from, end - p.firstLength - from);
    }
    // Both ends must fall between characters; a UTF-8 sequence cut in two would decode to
    // replacement characters.
    return QString::fromUtf8(bytes);
}

QString NotepadAccessible::text(int startOffset, int endOffset) const
{
    return range(positionOf(startOffset), positionOf(endOffset), nullptr, nullptr);
}

// Works in byte positions. The outputs may have been written even when the answer is false, so
// callers use them only on true.
bool NotepadAccessible::unitAt(qint64 position, QAccessible::TextBoundaryType type, qint64 *start, qint64 *end) const
{
    const NotepadBox *b = box();
    const qint64 length = b->byteLength();
    switch (type) {
    case QAccessible::CharBoundary:
        if (position >= length)
            return false;
        *start = position;
        *end = b->SendScintilla(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(position));
        return true;
    case QAccessible::WordBoundary: {
        *start = b->SendScintilla(QsciScintillaBase::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(position), 1L);
        *end = b->SendScintilla(QsciScintillaBase::SCI_WORDENDPOSITION, static_cast<unsigned long>(position), 1L);
        // Equal ends mean the position touches no word. In "ab  cd" at position 3, the run of
        // spaces is followed back to 2, and the word ending there is 0 to 2.
        if (*start != *end)
            return true;
        // Between words: the word before.
        *end = b->SendScintilla(QsciScintillaBase::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(position), 0L);
        if (*end == 0)
            return false;
        *start = b->SendScintilla(QsciScintillaBase::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(*end), 1L);
        return true;
    }
    // Sentences and paragraphs are both answered with the line of text, its line end included.
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary: {
        const long line = b->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position));
        *start = b->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
        *end = b->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line + 1));
        // For the last line, line + 1 equals the line count, for which Scintilla gives the length
        // of the text. Start and end are thus equal only on an empty last line.
        return *start != *end;
    }
    case QAccessible::NoBoundary:
        *start = 0;
        *end = length;
        return true;
    }
    return false;
}

QString NotepadAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                        int *endOffset) const
{
    *startOffset = *endOffset = -1;
    qint64 start = 0, end = 0;
    if (offset < 0 || !unitAt(positionOf(offset), boundaryType, &start, &end))
        return QString();
    return range(start, end, startOffset, endOffset);
}

QString NotepadAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = -1;
    qint64 start = 0, end = 0;
    // NoBoundary covers the whole text, so nothing can come before it; the same holds for a unit
    // that starts at 0.
    if (offset < 0 || boundaryType == QAccessible::NoBoundary || !unitAt(positionOf(offset), boundaryType, &start, &end) ||
        start == 0)
        return QString();
    // Steps back a whole character, never into the middle of a UTF-8 sequence. For words in "ab
    // cd" at offset 4, the unit starts at 3, the step gives 2, and the unit there is "ab".
    const qint64 before = box()->SendScintilla(QsciScintillaBase::SCI_POSITIONBEFORE, static_cast<unsigned long>(start));
    if (!unitAt(before, boundaryType, &start, &end))
        return QString();
    return range(start, end, startOffset, endOffset);
}

QString NotepadAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                           int *endOffset) const
{
    *startOffset = *endOffset = -1;
    qint64 start = 0, end = 0;
    // The order of the tests matters: the last unitAt starts from the end found by the first and
    // overwrites both values. For lines in "ab\ncd\n" at offset 0, that is 0 to 3 and then 3 to 6.
    if (offset < 0 || boundaryType == QAccessible::NoBoundary || !unitAt(positionOf(offset), boundaryType, &start, &end) ||
        end >= box()->byteLength() || !unitAt(end, boundaryType, &start, &end))
        return QString();
    return range(start, end, startOffset, endOffset);
}

int NotepadAccessible::characterCount() const { return int(offsetOf(box()->byteLength())); }

QRect NotepadAccessible::characterRect(int offset) const
{
    const NotepadBox *b = box();
    const qint64 position = positionOf(offset);
    const int x = b->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(position));
    const int y = b->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, long(position));
    const long line = b->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position));
    const int height = b->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, static_cast<unsigned long>(line));
    const qint64 next = b->SendScintilla(QsciScintillaBase::SCI_POSITIONAFTER, static_cast<unsigned long>(position));
    int width = int(b->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(next))) - x;
    // At a line's end the next position is on the line below, further left, and at the text's end
    // there is none, so the difference is no width; an average character stands in.
    if (width <= 0)
        width = QFontMetrics(b->font()).averageCharWidth();
    QRect rect(x, y, width, height);
    // Scintilla's points are relative to the viewport, while Qt's interface wants screen
    // coordinates. Moving the rectangle keeps its size.
    rect.moveTo(b->viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

int NotepadAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint p = box()->viewport()->mapFromGlobal(point);
    // This form of the query answers -1 when no character is near the point, instead of the
    // nearest position.
    const long position = box()->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMPOINTCLOSE,
                                               static_cast<unsigned long>(p.x()), long(p.y()));
    return position < 0 ? -1 : int(offsetOf(position));
}

void NotepadAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end goes first because Scintilla favours the second position when both do not fit in
    // view, which keeps the start visible.
    box()->SendScintilla(QsciScintillaBase::SCI_SCROLLRANGE, static_cast<unsigned long>(positionOf(endIndex)),
                         long(positionOf(startIndex)));
}

QString NotepadAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One font and colour for the whole text.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

void NotepadAccessible::deleteText(int startOffset, int endOffset) { replaceText(startOffset, endOffset, QString()); }

void NotepadAccessible::insertText(int offset, const QString &text) { replaceText(offset, offset, text); }

void NotepadAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    // Both offsets are turned into positions before the text changes. Going through replaceRange
    // closes an open snippet's undo step and raises one Change for the whole replacement.
    box()->replaceRange(positionOf(startOffset), positionOf(endOffset), text.toUtf8());
}

void NotepadAccessible::textAboutToChange(bool insertion, qint64 position, qint64 length)
{
    // The change announced before is made now.
    completePending();
    PendingChange change;
    change.insertion = insertion;
    change.position = position;
    change.length = length;
    // A deletion's text is gone once it is made, so it is read here. An insertion is not in the
    // text yet; completePending reads it and fills in its offset.
    if (!insertion)
        change.removed = range(position, position + length, &change.offset, nullptr);
    m_pending = change;
}

// Moves the announced change to m_ready, joining it to the one waiting there if they touch. It may
// run only once the announced change is in the text and before another one moves it.
void NotepadAccessible::completePending()
{
    if (!m_pending)
        return;
    const PendingChange change = *m_pending;
    m_pending.reset();
    Told made{change.insertion, change.offset, change.removed};
    if (change.insertion)
        made.text = range(change.position, change.position + change.length, &made.offset, nullptr);
    // A deletion and an insertion are never joined, so a replacement goes out as a removal
    // followed by an insertion.
    if (m_ready && m_ready->insertion == made.insertion) {
        Told &r = *m_ready;
        const int end = r.offset + int(r.text.size());
        // "ab" inserted at 5 ends at 7; "c" inserted at 7 makes it "abc" at 5.
        if (made.insertion && made.offset == end) {
            r.text += made.text;
            return;
        }
        // The text after a deletion moves up, so "a" and then "b" are both removed at 5, which
        // makes "ab" at 5.
        if (!made.insertion && made.offset == r.offset) { // deleting forwards
            r.text += made.text;
            return;
        }
        // "c" removed at 7 and then "b" at 6: 6 + 1 is 7, so the two become "bc" at 6.
        if (!made.insertion && made.offset + made.text.size() == r.offset) { // backwards
            r.text.prepend(made.text);
            r.offset = made.offset;
            return;
        }
    }
    // What could not be joined is told first, so the client hears of changes in the order they
    // were made.
    if (m_ready)
        tell(*m_ready);
    m_ready = made;
}

void NotepadAccessible::tell(const Told &change)
{
    if (change.insertion) {
        QAccessibleTextInsertEvent event(box(), change.offset, change.text);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextRemoveEvent event(box(), change.offset, change.text);
        QAccessible::updateAccessibility(&event);
    }
}

void NotepadAccessible::sendChanges()
{
    completePending();
    if (!m_ready)
        return;
    // Copied and cleared before telling, so a client that calls back into the program meanwhile
    // cannot have the same change told twice.
    const Told change = *m_ready;
    m_ready.reset();
    tell(change);
}

void NotepadAccessible::viewUpdated()
{
    // Counting the caret's offset costs up to the length of its line, so only a client
    // that listens pays for it.
    if (!QAccessible::isActive())
        return;
    // The text changes go first: the caret's offset is counted in the new text and would not fit
    // what the client knew before.
    sendChanges();
    const int caret = cursorPosition();
    // The editor also updates its view for scrolling and other reasons; an offset already reported
    // is not sent again.
    if (caret == m_reportedCaret)
        return;
    m_reportedCaret = caret;
    QAccessibleTextCursorEvent event(box(), caret);
    QAccessible::updateAccessibility(&event);
}
