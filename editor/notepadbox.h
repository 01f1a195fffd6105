// The editor box: a Scintilla editor that holds the document's bytes exactly as they were
// put in, and raises KeyPress before a character keystroke and Change after every change.
#pragma once

#include <Qsci/qsciscintilla.h>

class HtmlColours;

class NotepadBox : public QsciScintilla
{
    Q_OBJECT
public:
    explicit NotepadBox(QWidget *parent = nullptr);

    // The document's bytes, without a copy; valid until the next change of the text.
    const char *characterPointer() const;
    qint64 byteLength() const;
    QByteArray bytes() const;
    bool isEmpty() const { return byteLength() == 0; }

    // The program's own replacement of the whole text: one Change afterwards, when the
    // text differs, and no undo back into the old text.
    void setBytes(const char *data, qint64 length);
    void setBytes(const QByteArray &data) { setBytes(data.constData(), data.size()); }
    bool isSettingWholeText() const { return m_settingWholeText; }

    // Enter inserts this line end; follows the file's own line end after an Open.
    void adoptLineEndOf(const char *data, qint64 length);

    // HTML syntax colouring, on from the start; display only, the bytes stay as they are.
    void setSyntaxColouring(bool on);

    bool hasSelectedBytes() const;
    void selectEverything();

    // The largest document the editor accepts.
    static constexpr qint64 MaxBytes = 0x7fffffff - 16;

Q_SIGNALS:
    // keyAscii is the character code: printable characters, 13 for Enter, 1 to 26 for Ctrl
    // with a letter.
    void KeyPress(int &keyAscii);
    void Change();

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // A middle-button paste and a drag that moves text change it through the mouse.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Runs one user action; raises Change once at its end if the text changed.
    template <typename F> void asOneEdit(F &&action);

    HtmlColours *m_colours = nullptr;
    int m_editDepth = 0;
    bool m_changedInEdit = false;
    bool m_settingWholeText = false;
};

// The character code a key event yields, or 0 for a key that yields none.
int keyAsciiOf(const QKeyEvent *event);
