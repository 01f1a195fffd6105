// Find and Replace on the editor's text: the last search, kept for the run, the Find
// and Replace windows, and the editor window's keys for them.
#pragma once

#include "search/lastsearch.h"
#include "search/textsearch.h"

#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class Document;
class FindRun;
class FindWindow;
class ReplaceAllRun;
class MatchMarks;
class NotepadBox;
class ReplaceWindow;

class Search : public QObject, public LastSearch
{
    Q_OBJECT
public:
    // Searches the document's text, in its box.
    explicit Search(Document &document);
    ~Search() override;

    // Puts the last search (and replacement, from the Replace window) at the top of the lists.
    void remember();

    std::unique_ptr<FindWindow> findWindow;
    std::unique_ptr<ReplaceWindow> replaceWindow;

    // Ctrl+F, Ctrl+H, F3, Shift+F3 and Esc: the editor box hands them to its window.
    static QList<QKeyCombination> editorKeys();
    void editorKey(QKeyCombination key);

    void showFind();
    void showReplace();
    // The next match from the editor's selection on, or the previous one before it,
    // wrapping round the end once; selects it and brings it into view. True when it
    // did so at once; a long search goes on while the window works, and says so.
    bool findNext(bool upwards);
    bool isFinding() const { return m_run != nullptr || m_replaceRun != nullptr; }
    // Stops a search that is going on (Esc, Cancel), saying so; false when none was.
    bool cancelSearch();
    // Replaces the selection when it is a match, then finds the next.
    void replace();
    // Replaces every match in the text as one edit; a long search goes on while the
    // window works, and nothing changes until it has found them all.
    void replaceAll();
    // The open window's search changed as the user typed or set it: the first match from
    // where the typing started is selected, every match in view marked and all counted.
    void findAsTyped();
    // The marks and the count of the open window's search; null with no window open.
    MatchMarks *marks() const { return m_marks.get(); }
    // The bytes that In selection searches, while there are such.
    std::optional<std::pair<qint64, qint64>> selectedRange() const { return m_range; }

    // The editor window closed: the search windows go with it.
    void editorUnloaded();

Q_SIGNALS:
    // What the last command came to, for the open window to show.
    void noted(const QString &text);
    // The window closed by Cancel or Esc: back to the editor, if it is loaded.
    void editorWanted();

private:
    NotepadBox *box() const;
    // What the find box starts with: the selection when it is one line, else the last search.
    QString startingText() const;
    void note(const QString &text);
    // Keeps the open search window off the match.
    void moveAside(const textsearch::Match &match);
    FindWindow *shownWindow() const;
    void keepAboveEditor(FindWindow &form);

    bool goOnFinding(qint64 budgetMs);
    void finishReplaceAll(qint64 budgetMs);
    void stopFinding();
    // The text changed under a search: what it had found no longer holds.
    void searchEdited();
    // The window opens, or closes: where typing searches from, the range In selection
    // searches, and the marks begin or end with it.
    void windowShown(FindWindow &form);
    void windowClosed();
    // The bytes searched: the selected range with In selection, else all (to -1).
    std::pair<qint64, qint64> scope() const;
    void rangeAboutToChange(int position, int type, int length);
    void showCount();
    void markSearch();

    // How long a search may hold up the window at first, and at each step after; a key
    // typed into the find box, no longer than a key typed into the text.
    static constexpr qint64 FirstBudgetMs = 100, LaterBudgetMs = 40, TypingBudgetMs = 20;
    // The longest selection the find box starts with.
    static constexpr qint64 MaxStartingBytes = 4096;

    Document &m_document;
    bool m_searched = false;
    std::unique_ptr<FindRun> m_run;
    std::unique_ptr<ReplaceAllRun> m_replaceRun;
    // Whether the search going on was started by typing, which leaves where typing
    // searches from as it was.
    bool m_runTyped = false;
    textsearch::Match m_anchor;
    textsearch::Match m_shown;
    std::optional<std::pair<qint64, qint64>> m_range;
    QMetaObject::Connection m_rangeEdited;
    std::unique_ptr<MatchMarks> m_marks;
    QMetaObject::Connection m_runEdited;
    QTimer m_goOn;
};

