// The editor box: a Scintilla editor that holds the document's bytes exactly as they were
// put in, and raises KeyPress before a character keystroke and Change after every change.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <QByteArrayView>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

class ILoader;

class NotepadBox : public QsciScintilla
{
    Q_OBJECT
public:
    explicit NotepadBox(QWidget *parent = nullptr);

    // The document's bytes, without a copy; valid until the next change of the text.
    const char *characterPointer() const;
    // The same bytes as the two pieces the editor keeps them in, first then second.
    // Unlike characterPointer() this moves no text, so it costs nothing wherever the
    // last edit was; valid until the next change of the text.
    struct Pieces
    {
        const char *first = nullptr;
        qint64 firstLength = 0;
        const char *second = nullptr;
        qint64 secondLength = 0;
    };
    Pieces pieces() const;
    // Appends the bytes from start to end of those pieces to out.
    static void append(const Pieces &text, QByteArray &out, qint64 start, qint64 end);
    qint64 byteLength() const;
    QByteArray bytes() const;
    bool isEmpty() const { return byteLength() == 0; }

    // The program's own replacement of the whole text: one Change afterwards, when the
    // text differs, and no undo back into the old text.
    void setBytes(const char *data, qint64 length);
    void setBytes(const QByteArray &data) { setBytes(data.constData(), data.size()); }

    // A whole new text taken in pieces as they come (a file as it is read), into a
    // document of its own sized ahead for it: the text is never held anywhere else, and
    // the box goes on showing its old text until setText() puts the new one in, so that a
    // load given up halfway leaves the box as it was.
    class Loading
    {
    public:
        ~Loading();
        Loading(const Loading &) = delete;
        Loading &operator=(const Loading &) = delete;
        // Appends bytes to the text; false where there is no memory for them, and then for
        // every later piece.
        bool add(const char *data, qint64 length);
        qint64 length() const { return m_length; }
        bool failed() const { return m_failed; }
        // The text's first line end ("\r\n", "\n" or "\r"), empty where it has none: what
        // adoptLineEndOf() looks for.
        QByteArrayView firstLineEnd() const;

    private:
        friend class NotepadBox;
        Loading(const NotepadBox *box, qint64 expected);
        void noteLineEnd(const char *data, qint64 length);

        const NotepadBox *m_box;
        ILoader *m_loader = nullptr;
        qint64 m_length = 0;
        qint64 m_oldLength = 0;
        bool m_failed = false;
        // Every byte so far is the box's old text at the same place.
        bool m_same = true;
        enum class LineEnd { NotYet, AfterCr, Lf, Cr, CrLf } m_lineEnd = LineEnd::NotYet;
    };
    // expected is about the length the text will have: a longer text makes the document
    // grow on the way (a copy of what it holds), a shorter one leaves memory unused.
    std::unique_ptr<Loading> startLoading(qint64 expected) const;
    // Puts the loaded text in place of the box's, as setBytes() does.
    void setText(std::unique_ptr<Loading> text);
    bool isSettingWholeText() const { return m_settingWholeText; }

    // Enter inserts this line end; follows the file's own line end after an Open.
    void adoptLineEndOf(const char *data, qint64 length);
    void adoptLineEndOf(QByteArrayView text) { adoptLineEndOf(text.data(), text.size()); }

    // Replaces the bytes from start to end as one edit, raising Change.
    void replaceRange(qint64 start, qint64 end, const QByteArray &bytes);
    // Several replacements as one edit (one Undo, one Change): the bytes from start to end
    // of the text as it stands become `length` bytes of `with` from `at`. In order, apart.
    struct Splice
    {
        qint64 start = 0, end = 0;
        qint64 at = 0, length = 0;
    };
    void replaceSplices(const std::vector<Splice> &splices, const QByteArray &with);

    // A part that follows the edits as Scintilla makes them (what a screen reader is told):
    // told before bytes are inserted or deleted, and once the edit they belong to is
    // complete, right before its Change. Told inside every keystroke and every splice, so
    // it answers cheaply when it has nothing to do.
    class EditObserver
    {
    public:
        virtual ~EditObserver() = default;
        virtual void textAboutToChange(bool insertion, qint64 position, qint64 length) = 0;
        virtual void editComplete() = 0;
        // Told before an edit of many splices is made splice by splice, with the splices.
        virtual void textAboutToBeSpliced(const std::vector<Splice> &splices) { (void)splices; }
        // Whether an edit of many splices (Replace All) is better made as one replacement
        // of the stretch from the first to the last, told once.
        virtual bool wantsOneStretch() const { return false; }
    };
    // The box owns its observers; they live as long as it does.
    void addEditObserver(std::unique_ptr<EditObserver> observer);

    // Keys the window acts on: KeyPress is raised for them as for any key, then they go
    // to the window (windowKey) instead of the text.
    void setWindowKeys(const QList<QKeyCombination> &keys) { m_windowKeys = keys; }

    // The lowest byte offset that any change of the text has touched since the last call
    // (every byte before it is as it was then), or NoChange; the next call starts afresh.
    static constexpr qint64 NoChange = std::numeric_limits<qint64>::max();
    qint64 takeLowestChange();
    // How many bytes at the end of the text no change has touched since the last call
    // (they are the bytes that ended the text then, perhaps moved), NoChange when nothing
    // changed; the next call starts afresh.
    qint64 takeUnchangedTail();

    // The keystrokes of one snippet are taken back by one Undo. The keystroke queue marks
    // the delivery of each of them and ends the snippet after its last key or when it drops
    // the rest; any other input to the box ends it first.
    void snippetKeyBegins();
    void snippetKeyEnds();
    void endSnippet();

    // While a key typed on the keyboard is being handled (its KeyPress and Change): runs
    // action once the key has been applied and drawn, before any other event is handled,
    // and returns true. Returns false, running nothing, for any other edit.
    bool afterKeyDrawn(std::function<void()> action);
    // Whether that key types characters at a caret with no selection: the text before it
    // is then the text after it less the bytes that went in at the caret.
    bool keyTypesAtCaret() const { return m_keyInHand && m_keyInHand->typesAtCaret; }

    bool hasSelectedBytes() const;
    void selectEverything();

    // The largest document the editor accepts.
    static constexpr qint64 MaxBytes = 0x7fffffff - 16;

Q_SIGNALS:
    // keyAscii is the character code: printable characters, 9 for Tab, 13 for Enter, 1 to 26 for Ctrl
    // with a letter.
    void KeyPress(int &keyAscii);
    void Change();
    // The whole text was replaced by the program: whatever was meant for the old
    // document no longer applies.
    void documentReplaced();
    // The box's palette changed (after the box took it): colours worked out from it are due.
    void paletteChanged();
    void windowKey(QKeyCombination key);
    // A file was dropped on the box (the first local file of the drop), raised once the
    // drop is over.
    void fileDropped(const QString &path);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // A middle-button paste and a drag that moves text change it through the mouse.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    struct KeyInHand
    {
        bool typesAtCaret = false;
        std::vector<std::function<void()>> afterDrawn;
    };
    void handleKey(QKeyEvent *event);
    bool typesAtCaret(const QKeyEvent *event) const;
    bool typeDirectly(QKeyEvent *event);
    void showCaret();
    // Runs one user action; raises Change once at its end if the text changed.
    template <typename F> void asOneEdit(F &&action);
    // Scintilla is about to insert or delete text.
    void textAboutToChange(int position, int type, const char *text, int length);
    // An edit that came outside any action of ours: the box's own context menu runs its
    // commands after contextMenuEvent has returned.
    void editOutsideAction();
    void otherInput();
    void tellEditComplete();
    void raisePendingChange();

    std::vector<std::unique_ptr<EditObserver>> m_observers;
    QList<QKeyCombination> m_windowKeys;
    int m_editDepth = 0;
    bool m_changedInEdit = false;
    bool m_settingWholeText = false;
    bool m_changePending = false;
    bool m_caretShowPending = false;
    qint64 m_lowestChange = 0;
    qint64 m_unchangedTail = 0;
    KeyInHand *m_keyInHand = nullptr;
    bool m_snippetStepOpen = false;
    bool m_inSnippetKey = false;
};

// The character code a key event yields, or 0 for a key that yields none.
int keyAsciiOf(const QKeyEvent *event);
