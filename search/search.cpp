/*
 * Carries out finding and replacing for two windows that share one request, and shows the results
 * in the editor box. A search becomes a run object, which goOnFinding steps for a few milliseconds
 * at a time; a timer calls it again until the run ends. A new search, an edit or a cancel goes
 * through stopFinding first, so two runs never compete. While a window is open, m_range holds the
 * lines In selection searches and m_marks the marked matches; m_anchor and m_shown tell typing
 * where to search from.
 */
#include "search/search.h"

#include "search/findwindow.h"
#include "search/findrun.h"
#include "document/document.h"
#include "box/notepadbox.h"
#include "search/matchmarks.h"
#include "search/replacewindow.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>
#include <QToolTip>

using textsearch::Finder;
using textsearch::Match;

Search::Search(Document &document)
    : findWindow(std::make_unique<FindWindow>(*this)), replaceWindow(std::make_unique<ReplaceWindow>(*this))
    , m_document(document)
{
    for (FindWindow *w : {findWindow.get(), static_cast<FindWindow *>(replaceWindow.get())}) {
        connect(w, &FindWindow::searchEdited, this, &Search::findAsTyped);
        connect(w, &FindWindow::findNextWanted, this, &Search::findNext);
        // The answer goes back to the window through the reference, so this has to run as a direct
        // call within the signal.
        connect(w, &FindWindow::cancelWanted, this, [this](bool &searchStopped) { searchStopped = cancelSearch(); });
        connect(w, &FindWindow::closing, this, &Search::remember);
        connect(w, &FindWindow::editorWanted, this, &Search::editorWanted);
        connect(this, &Search::noted, w, &FindWindow::setNote);
    }
    connect(replaceWindow.get(), &ReplaceWindow::replaceWanted, this, &Search::replace);
    connect(replaceWindow.get(), &ReplaceWindow::replaceAllWanted, this, &Search::replaceAll);
    // With no interval the timer fires as soon as the event loop comes round, so keys and painting
    // get their turn between two steps. It fires once; goOnFinding starts it again while there is
    // work left.
    m_goOn.setSingleShot(true);
    m_goOn.setInterval(0);
    connect(&m_goOn, &QTimer::timeout, this, [this] { goOnFinding(LaterBudgetMs); });
    connect(findWindow.get(), &tk::Form::unloaded, this, &Search::windowClosed);
    connect(replaceWindow.get(), &tk::Form::unloaded, this, &Search::windowClosed);
}

Search::~Search()
{
    stopFinding();
    findWindow->discardWindow();
    replaceWindow->discardWindow();
}

QList<QKeyCombination> Search::editorKeys()
{
    return {Qt::ControlModifier | Qt::Key_F, Qt::ControlModifier | Qt::Key_H, QKeyCombination(Qt::Key_F3),
            Qt::ShiftModifier | Qt::Key_F3, QKeyCombination(Qt::Key_Escape)};
}

// F3 repeats the last search, upwards with Shift. With no search made yet and no window open there
// is nothing to repeat, so it opens Find instead.
void Search::editorKey(QKeyCombination key)
{
    if (key.key() == Qt::Key_Escape) {
        // Stops a search that F3 left going; otherwise it is the box's own Esc.
        if (!cancelSearch() && box())
            box()->SendScintilla(QsciScintillaBase::SCI_CANCEL);
        return;
    }
    if (key.key() == Qt::Key_F)
        showFind();
    else if (key.key() == Qt::Key_H)
        showReplace();
    else if (!m_searched && !shownWindow())
        showFind();
    else {
        // What the open window's find box holds now is what F3 looks for.
        if (FindWindow *w = shownWindow())
            w->takeRequest();
        findNext(key.keyboardModifiers() & Qt::ShiftModifier);
    }
}

NotepadBox *Search::box() const { return m_document.box(); }

// The text a window opens with: the selection if it is short and within one line, otherwise what
// was last searched for.
QString Search::startingText() const
{
    NotepadBox *b = box();
    if (b && b->hasSelectedBytes()) {
        const qint64 start = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
        const qint64 end = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
        // A whole minified page selected is no search text.
        if (end - start > MaxStartingBytes)
            return request.what;
        // The box holds its text in two pieces, and a selection may lie across both; append
        // gathers its bytes into one array.
        const NotepadBox::Pieces p = b->pieces();
        QByteArray selected;
        bytesearch::Text{p.first, p.firstLength, p.second, p.secondLength}.append(selected, start, end);
        if (!selected.contains('\n') && !selected.contains('\r'))
            return QString::fromUtf8(selected);
    }
    return request.what;
}

// The other window goes first: its unloaded signal runs windowClosed, which would clear the range
// and marks that windowShown sets up.
void Search::showFind()
{
    // One search window at a time: Find and Replace share the last search.
    replaceWindow->unload();
    findWindow->show();
    keepAboveEditor(*findWindow);
    windowShown(*findWindow);
}

void Search::keepAboveEditor(FindWindow &form)
{
    // Still a window of its own, but one the desktop keeps above the editor, so a click
    // into the text does not bury it.
    if (NotepadBox *editor = box(); editor && form.window()->windowHandle())
        form.window()->windowHandle()->setTransientParent(editor->window()->windowHandle());
}

void Search::showReplace()
{
    findWindow->unload();
    replaceWindow->show();
    keepAboveEditor(*replaceWindow);
    windowShown(*replaceWindow);
}

void Search::windowShown(FindWindow &form)
{
    NotepadBox *b = box();
    const QString what = startingText();
    m_range.reset();
    disconnect(m_rangeEdited);
    m_shown = {};
    m_marks.reset();
    if (b) {
        // A selection over more than one line is where In selection searches, for as long
        // as the window is open; edits move its ends as they move the text.
        const qint64 start = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
        const qint64 end = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
        // Selecting a whole line with its line end counts as more than one line: in "ab\ncd", 0 to
        // 3 ends on the second line, so the range becomes 0 to 3.
        if (b->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(start)) !=
            b->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(end))) {
            m_range = std::pair{start, end};
            m_rangeEdited = connect(b, &QsciScintillaBase::SCN_MODIFIED, this,
                                    [this](int position, int type, const char *, int length) {
                                        rangeAboutToChange(position, type, length);
                                    });
        }
        m_marks = std::make_unique<MatchMarks>(b);
        connect(m_marks.get(), &MatchMarks::countChanged, this, &Search::showCount);
        // The marks are the context of this connection, so it ends with them when the window
        // closes or another one opens.
        connect(b, &NotepadBox::documentReplaced, m_marks.get(), [this] {
            // A new text: the lines selected in the old one are gone.
            m_range.reset();
            disconnect(m_rangeEdited);
            if (FindWindow *w = shownWindow())
                w->selectionGone();
        });
    }
    form.prepare(what, m_range.has_value());
    // The request has to be taken from the window before markSearch, which marks whatever the
    // request holds.
    form.takeRequest();
    markSearch();
}

void Search::windowClosed()
{
    // Without a range In selection means nothing, so it is switched off too and does not carry
    // over to the next window.
    m_marks.reset();
    m_range.reset();
    disconnect(m_rangeEdited);
    inSelection = false;
}

// Called before the text changes, so position and both ends still count in the old text.
void Search::rangeAboutToChange(int position, int type, int length)
{
    if (!m_range)
        return;
    auto &[start, end] = *m_range;
    if (type & QsciScintillaBase::SC_MOD_BEFOREINSERT) {
        // Text put in at the range's start or end goes into it: a replacement of its
        // first or last match stays inside.
        if (position < start)
            start += length;
        // With a range of 10 to 20, three bytes put in at 9 give 13 to 23; at 10 or at 20 they
        // give 10 to 23.
        if (position <= end)
            end += length;
    } else if (type & QsciScintillaBase::SC_MOD_BEFOREDELETE) {
        // An end inside the deleted stretch falls back to where the stretch began. With a range of
        // 10 to 20, deleting 5 bytes at 8 moves the start to 8 and the end to 15.
        const auto moved = [&](qint64 x) { return x <= position ? x : x >= position + length ? x - length : qint64(position); };
        start = moved(start);
        end = moved(end);
    }
}

std::pair<qint64, qint64> Search::scope() const
{
    if (inSelection && m_range)
        return *m_range;
    // An end of -1 stands for the end of the text, whatever its length; replace tests for it as to
    // < 0.
    return {0, -1};
}

void Search::markSearch()
{
    if (!m_marks)
        return;
    const auto [from, to] = scope();
    m_marks->setSearch(request, from, to);
}

void Search::showCount()
{
    if (FindWindow *w = shownWindow())
        w->setCount(m_marks ? m_marks->countText() : QString());
}

// Puts the search, and with the Replace window open its replacement, at the head of the histories.
// A text already listed moves up instead of appearing twice: b searched again in a, b, c gives b,
// a, c.
void Search::remember()
{
    const auto add = [](QStringList &list, const QString &text) {
        if (text.isEmpty())
            return;
        list.removeAll(text);
        list.prepend(text);
        while (list.size() > HistoryLength)
            list.removeLast();
    };
    add(findHistory, request.what);
    if (replaceWindow->isLoaded())
        add(replaceHistory, replaceWith);
    if (FindWindow *w = shownWindow())
        w->fillHistory();
}

void Search::findAsTyped()
{
    stopFinding();
    // Comes before the check for an empty text, so that emptying the find box also updates the
    // marks.
    markSearch();
    NotepadBox *b = box();
    if (!b || !shownWindow())
        return;
    if (request.what.isEmpty()) {
        note(QString());
        return;
    }
    // Typing searches from where it started; a caret the user has moved since the last
    // match shown starts it afresh.
    const qint64 selStart = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
    const qint64 selEnd = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
    // With the caret at 100, typing "a" may select a match at 120; that selection equals m_shown,
    // so typing on to "ab" still searches from 100. If the user then clicks at 300, the selection
    // differs and 300 becomes the anchor.
    if (!(Match{selStart, selEnd} == m_shown))
        m_anchor = {selStart, selEnd};
    const qint64 at = up ? m_anchor.end : m_anchor.start;
    const auto [from, to] = scope();
    m_searched = true;
    m_run = std::make_unique<FindRun>(b, request, up, at, at, from, to);
    // Tells goOnFinding to leave the anchor alone when this run finds a match.
    m_runTyped = true;
    m_runEdited = connect(b, &NotepadBox::Change, this, &Search::searchEdited);
    goOnFinding(TypingBudgetMs);
}

void Search::editorUnloaded()
{
    // The run works on the box that is going away, so it is dropped before the windows are.
    stopFinding();
    findWindow->unload();
    replaceWindow->unload();
}

// Loaded is what counts here, not visible; moveAside checks for visibility itself.
FindWindow *Search::shownWindow() const
{
    if (replaceWindow->isLoaded())
        return replaceWindow.get();
    if (findWindow->isLoaded())
        return findWindow.get();
    return nullptr;
}

void Search::note(const QString &text)
{
    if (shownWindow()) {
        Q_EMIT noted(text);
        return;
    }
    // F3 with no search window open: the note shows by the caret.
    NotepadBox *b = box();
    if (!b || text.isEmpty())
        return;
    const qint64 caret = b->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    const QPoint at(b->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(caret)),
                    b->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, long(caret)));
    // The box gives points relative to its viewport, while the tooltip wants them relative to the
    // screen.
    QToolTip::showText(b->viewport()->mapToGlobal(at), text, b);
}

// True only if a match is found within the first step. False can also mean that the search is
// still going on and may select a match later.
bool Search::findNext(bool upwards)
{
    stopFinding();
    NotepadBox *b = box();
    if (!b)
        return false;
    if (request.what.isEmpty()) {
        note(QStringLiteral("Type the text to find."));
        return false;
    }
    m_searched = true;
    remember();
    qint64 selStart = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
    qint64 selEnd = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
    const auto [from, to] = scope();
    // The range itself still selected, as the window opened: its first match is next.
    if (inSelection && m_range && selStart == from && selEnd == to)
        selStart = selEnd = upwards ? to : from;
    // If the range is 100 to 400 and still selected as a whole, the run starts at 100 going down
    // or at 400 going up, not beyond the range.
    m_run = std::make_unique<FindRun>(b, request, upwards, selStart, selEnd, from, to);
    m_runTyped = false;
    // A search that takes longer than a moment goes on between the window's events; an
    // edit meanwhile ends it.
    m_runEdited = connect(b, &NotepadBox::Change, this, &Search::searchEdited);
    return goOnFinding(FirstBudgetMs);
}

// Drops the timer, the watch for edits and either kind of run together, so that no late timer
// event or edit acts on a finished search. With nothing going on it changes nothing.
void Search::stopFinding()
{
    m_goOn.stop();
    disconnect(m_runEdited);
    m_run.reset();
    m_replaceRun.reset();
}

// The empty note takes away "Searching…", which would otherwise stay after the run has gone.
void Search::searchEdited()
{
    stopFinding();
    note(QString());
}

// False means there was nothing to stop, which lets the caller give Esc its other meaning, as
// editorKey does.
bool Search::cancelSearch()
{
    if (!isFinding())
        return false;
    stopFinding();
    note(QStringLiteral("Search stopped."));
    return true;
}

bool Search::goOnFinding(qint64 budgetMs)
{
    NotepadBox *b = box();
    // One timer serves both kinds of run, so this is where a Replace All is told from a search.
    if (m_replaceRun && b) {
        finishReplaceAll(budgetMs);
        return false;
    }
    if (!m_run || !b)
        return false;
    const FindRun::Status status = m_run->step(budgetMs);
    if (status == FindRun::Status::Going) {
        note(QStringLiteral("Searching…"));
        m_goOn.start();
        return false;
    }
    // Taken out of the member first, because stopFinding destroys what m_run holds, and the error,
    // the match and the wrapping are still to be read.
    const std::unique_ptr<FindRun> run = std::move(m_run);
    stopFinding();
    if (!run->error().isEmpty()) {
        note(run->error());
        return false;
    }
    if (status == FindRun::Status::NotFound) {
        note(QStringLiteral("No match."));
        return false;
    }
    const Match m = run->match();
    b->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(m.start), long(m.end));
    m_shown = m;
    // A match found by Find Next becomes the new starting point for typing; one found by typing
    // does not, or each further letter would start from a later place.
    if (!m_runTyped)
        m_anchor = m;
    // The whole match in view, its start first where it is wider than the view.
    b->SendScintilla(QsciScintillaBase::SCI_SCROLLRANGE, static_cast<unsigned long>(m.end), long(m.start));
    note(!run->wrapped()        ? QString()
         : run->upwards()       ? QStringLiteral("Passed the top; continued from the bottom.")
                                : QStringLiteral("Passed the end; continued from the top."));
    moveAside(m);
    return true;
}

// Moves the search window off the match it covers, straight down or up, and leaves it where it is
// if neither place fits on the screen.
void Search::moveAside(const Match &match)
{
    FindWindow *form = shownWindow();
    NotepadBox *b = box();
    if (!form || !b || !form->window()->isVisible())
        return;
    const auto point = [b](qint64 pos) {
        return QPoint(b->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(pos)),
                      b->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, long(pos)));
    };
    const qint64 line = b->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(match.start));
    const int lineHeight = int(b->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, static_cast<unsigned long>(line)));
    const QPoint start = point(match.start);
    QPoint end = point(match.end);
    // A match that goes on to another line, or has no width, is taken to reach the right edge of
    // the view on its first line.
    if (end.y() != start.y() || end.x() <= start.x())
        end = QPoint(b->viewport()->width(), start.y());
    const QRect onScreen(b->viewport()->mapToGlobal(start), QSize(end.x() - start.x(), lineHeight));
    QWidget *w = form->window();
    const QRect frame = w->frameGeometry();
    if (!frame.intersects(onScreen))
        return;
    const QRect screen = (w->screen() ? w->screen() : b->screen())->availableGeometry();
    constexpr int Margin = 8;
    // bottom() is the last row inside the rectangle, hence the 1. A match line at 200 that is 20
    // high ends at 219, so the window goes to 228, with 8 rows free between them.
    const int below = onScreen.bottom() + 1 + Margin;
    const int above = onScreen.top() - Margin - frame.height();
    if (below + frame.height() <= screen.bottom() + 1)
        w->move(frame.x(), below);
    else if (above >= screen.top())
        w->move(frame.x(), above);
}

void Search::replace()
{
    // Also ends the watch for edits, so the replacement made below does not count as an edit that
    // stops a search.
    stopFinding();
    NotepadBox *b = box();
    if (!b)
        return;
    if (request.what.isEmpty()) {
        note(QStringLiteral("Type the text to find."));
        return;
    }
    Finder finder(b, request);
    if (!finder.error().isEmpty()) {
        note(finder.error());
        return;
    }
    const qint64 selStart = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
    const qint64 selEnd = b->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
    const auto [from, to] = scope();
    // Only a selection that is itself a match is replaced; otherwise the first press
    // finds the match to replace.
    const bool selectionIsAMatch = finder.isMatch(selStart, selEnd);
    // Testing the selection can fail too, with a valid pattern, and that must not pass for "no
    // match here".
    if (!finder.error().isEmpty()) {
        note(finder.error());
        return;
    }
    if (selectionIsAMatch && selStart >= from && (to < 0 || selEnd <= to)) {
        // Built while the match is still in the text, before replaceRange takes it out.
        const QByteArray with = finder.replacement(replaceWith.toUtf8());
        b->replaceRange(selStart, selEnd, with);
        // The caret goes past the new text in the direction of the search, so the next search
        // starts beyond it. If 10 to 13 becomes "hello", that is 15 going down and 10 going up.
        const qint64 caret = up ? selStart : selStart + with.size();
        b->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(caret), long(caret));
    }
    // Reads the scope anew, since the replacement may have moved the end of the range.
    findNext(up);
}

void Search::replaceAll()
{
    stopFinding();
    NotepadBox *b = box();
    if (!b)
        return;
    if (request.what.isEmpty()) {
        note(QStringLiteral("Type the text to find."));
        return;
    }
    m_searched = true;
    remember();
    const auto [from, to] = scope();
    m_replaceRun = std::make_unique<ReplaceAllRun>(b, request, replaceWith.toUtf8(), from, to);
    // Nothing changes before every match is found: an edit meanwhile ends the search.
    m_runEdited = connect(b, &NotepadBox::Change, this, &Search::searchEdited);
    finishReplaceAll(FirstBudgetMs);
}

// Needs both a box and m_replaceRun; replaceAll and goOnFinding see to that before they call it.
void Search::finishReplaceAll(qint64 budgetMs)
{
    NotepadBox *b = box();
    const FindRun::Status status = m_replaceRun->step(budgetMs);
    if (status == FindRun::Status::Going) {
        note(QStringLiteral("Searching…"));
        m_goOn.start();
        return;
    }
    const std::unique_ptr<ReplaceAllRun> run = std::move(m_replaceRun);
    // Has to come before apply: it disconnects searchEdited, which the changes made there would
    // otherwise set off.
    stopFinding();
    if (!run->error().isEmpty()) {
        note(run->error());
        return;
    }
    if (status == FindRun::Status::NotFound) {
        note(QStringLiteral("No match."));
        return;
    }
    // A large page takes a while to change, all of it one edit.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Puts the cursor back when the function is left, by whatever way.
    const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    const qint64 caret = run->apply();
    b->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(caret));
    const qint64 count = run->count();
    note(count == 1 ? QStringLiteral("Replaced 1 match.")
                    : QStringLiteral("Replaced %1 matches.").arg(QLocale().toString(count)));
}
