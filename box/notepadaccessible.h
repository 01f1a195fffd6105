// What a screen reader is told about the editor box. Character offsets are counted in
// UTF-16 units, as Qt's text interface counts them. Nothing is counted until an assistive
// client asks, and the caret is reported only while one is listening: the editor's own
// interface counted characters from the start of the document to the caret after every
// repaint, which made a keystroke at the end of a large document take a second.
#pragma once

#include <QAccessibleWidget>

#include <optional>

class NotepadBox;

class NotepadAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface,
                          public QAccessible::ActivationObserver
{
public:
    explicit NotepadAccessible(NotepadBox *box);
    ~NotepadAccessible() override;

    // Makes the box answer a screen reader through this interface and tells it the box's
    // edits and caret moves while a client listens. Call it right after the box is made,
    // before anything asks for the box's interface (setting its accessible name does):
    // Qt keeps the first one made for a widget.
    static void attach(NotepadBox *box);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

    // Called after the editor updated its view: tells a listening client where the caret
    // went.
    void viewUpdated();
    // Called while a client listens, before the editor inserts or deletes bytes.
    void textAboutToChange(bool insertion, qint64 position, qint64 length);
    // Called once an edit is complete: tells a listening client of its changes. The steps
    // of one edit that join up (an Undo of typed text deletes it a character at a time) go
    // out as one event.
    void sendChanges();
    // A change announced while the last client listened is never told to the next one.
    void accessibilityActiveChanged(bool active) override;

private:
    NotepadBox *box() const;
    // Byte positions and character offsets, through a per-line index the editor keeps
    // once asked for it; the index belongs to the document and ends with it.
    qint64 offsetOf(qint64 position) const;
    qint64 positionOf(qint64 offset) const;
    // The byte range of the text unit around a position; false when there is none.
    bool unitAt(qint64 position, QAccessible::TextBoundaryType type, qint64 *start, qint64 *end) const;
    QString range(qint64 start, qint64 end, int *startOffset, int *endOffset) const;
    void ensureIndex() const;

    mutable bool m_indexed = false;
    int m_reportedCaret = -1;
    // The change announced and not yet told: an insertion is read once made; a deletion's
    // text and offset are read before it.
    struct PendingChange
    {
        bool insertion = false;
        qint64 position = 0;
        qint64 length = 0;
        int offset = 0;
        QString removed;
    };
    std::optional<PendingChange> m_pending;
    // A change made and not yet told, to which the next one may join.
    struct Told
    {
        bool insertion = false;
        int offset = 0;
        QString text;
    };
    std::optional<Told> m_ready;
    void completePending();
    void tell(const Told &change);
};
