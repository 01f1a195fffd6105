// Find and Replace: the editor window's keys, the Find and Replace windows, and the byte
// search under them.
#include "testsupport.h"

#include "search/bytesearch.h"
#include "search/findwindow.h"
#include "search/matchmarks.h"
#include "search/regexsearch.h"
#include "search/textsearch.h"
#include "search/replacewindow.h"
#include "search/search.h"
#include "preview/previewfile.h"
#include "colouring/htmlcolours.h"
#include "colouring/htmllexer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

using namespace testsupport;

namespace {

// Multi-byte letters next to ASCII ones: é and ï are two bytes each in UTF-8.
const QByteArray Page = "naïve café. Café CAFÉ cafés\r\n"
                        "NAÏVE <i>café</i> mi\r\n";

// Where the n-th (from 0) occurrence of what starts in the page; -1 for the page's end.
qint64 at(const QByteArray &what, int n)
{
    // A negative n stands for the end of the page, offset 58. The rows of findOptions_data use -1
    // in the same way for a caret at the end.
    if (n < 0)
        return Page.size();
    // Starting at -1 makes the first indexOf begin at offset 0. Each round goes on one byte past
    // the last hit, so for "café" the offsets are 7, 26 and 44; the search is by bytes, so "Café"
    // at 14 and "CAFÉ" at 20 are not among them. The occurrence asked for has to exist, since
    // after a miss the next round would begin again from the top.
    qsizetype pos = -1;
    for (int i = 0; i <= n; ++i)
        pos = Page.indexOf(what, pos + 1);
    return pos;
}

// Scintilla counts positions in bytes of the UTF-8 text, so these values compare directly with
// offsets from QByteArray::indexOf and at(). A selected "café" spans 5, not 4.
qint64 selectionStart() { return form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART); }
qint64 selectionEnd() { return form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND); }
// Anchor and caret are set to the same position, which leaves an empty selection there. Any match
// selected before is thus dropped, and the next search starts from this byte.
void putCaret(qint64 pos)
{
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(pos), long(pos));
}

// Keys meant for the editor go to its top-level window, so they pass through the same shortcuts
// and focus handling as the user's.
QWidget *editorWindow() { return form1().window(); }

// The stretches of the box's text that carry the match marks, read from the box itself.
QList<QPair<qint64, qint64>> marked()
{
    NotepadBox *box = form1().txtNotepad;
    QList<QPair<qint64, qint64>> out;
    const qint64 length = box->byteLength();
    // The walk goes from one run to the next, not byte by byte: SCI_INDICATOREND gives the end of
    // the run around pos whether that run is marked or not. With marks only at 7-12 and 14-19 the
    // stops are 7, 12, 14, 19 and then the end of the text.
    for (qint64 pos = 0; pos < length;) {
        const long value = box->SendScintilla(QsciScintillaBase::SCI_INDICATORVALUEAT, MatchMarks::Indicator, long(pos));
        const qint64 end = box->SendScintilla(QsciScintillaBase::SCI_INDICATOREND, MatchMarks::Indicator, long(pos));
        // A value of 0 means the run is unmarked and is only stepped over. Two matches that touch
        // would come back as one run, so the pages compared with this list keep at least a byte
        // between their matches.
        if (value)
            out.append({pos, end});
        // The run has to end beyond pos for the loop to advance. Where the indicator gives no
        // further end, this leaves the loop instead of asking about the same position forever.
        if (end <= pos)
            break;
        pos = end;
    }
    return out;
}

// Where every occurrence of what starts in text, with its end.
QList<QPair<qint64, qint64>> occurrences(const QByteArray &text, const QByteArray &what, qint64 from = 0,
                                         qint64 to = -1)
{
    // Matches do not overlap, because the search resumes at the end of the last one. A negative
    // "to" means no limit; otherwise the list stops at the first match that would end past it, so
    // one that is cut by the limit is left out.
    QList<QPair<qint64, qint64>> out;
    for (qsizetype at = text.indexOf(what, from); at >= 0 && (to < 0 || at + what.size() <= to);
         at = text.indexOf(what, at + what.size()))
        out.append({at, at + what.size()});
    return out;
}
// The preview file is read afresh at each call, so a test can write "<untouched>" into it, act,
// and see from the content whether anything wrote it meanwhile.
QByteArray preview() { return readFile(previewfile::path()); }

// Sets a check box or option button as the user does: by clicking it.
void setByClick(QAbstractButton *button, bool on)
{
    // A click toggles a check box, so it is sent only when the state differs from the one wanted.
    // An option button can only be turned on this way: clicking the chosen one of a group does not
    // clear it.
    if (button->isChecked() != on)
        clickOn(button);
    // QCOMPARE leaves only this helper when it fails. The test is marked as failed, but the
    // calling function goes on with its next line.
    QCOMPARE(button->isChecked(), on);
}

// Lines of several lengths, so that some matches of "café" lie next to each other and some
// hundreds of bytes apart; the page ends without a line break.
QByteArray spreadPage()
{
    // The 24 lines cycle through runs of 400, 3 and 90 x's, and each holds "café" twice, which
    // gives 48 matches. Only the first of each pair has a space after it, so "café " occurs 24
    // times. Both counts are written out in replaceAllOfMatchesFarApart_data and must change with
    // this page.
    QByteArray page;
    for (int i = 0; i < 24; ++i)
        page += "<p>" + QByteArray(i % 3 == 0 ? 400 : i % 3 == 1 ? 3 : 90, 'x') + " caf\xc3\xa9 caf\xc3\xa9</p>" +
                (i < 23 ? "\r\n" : "");
    return page;
}

// The naive search the byte search must agree with.
bytesearch::Match naiveForward(const QByteArray &text, const QByteArray &pattern, bool matchCase, qint64 from,
                               qint64 to)
{
    // QByteArray::toLower folds ASCII letters only, so this reference search is good for ASCII
    // patterns alone. Letters such as É are checked with fixed offsets instead, in the second half
    // of byteSearchAgreesAcrossTheGap.
    const QByteArray hay = matchCase ? text : text.toLower();
    const QByteArray needle = matchCase ? pattern : pattern.toLower();
    const qsizetype hit = hay.indexOf(needle, from);
    // indexOf gives the leftmost hit. If that one runs past "to", every later one does too, as all
    // have the pattern's length, so there is no need to look further.
    if (hit < 0 || hit + pattern.size() > to)
        return {};
    return {hit, hit + pattern.size()};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot with a _data
// partner once for each row the partner adds. The helpers stand under a plain private section,
// because as slots they would be run as tests too.
class TestSearch : public EditorSuite
{
    Q_OBJECT
private Q_SLOTS:
    void byteSearchAgreesAcrossTheGap();
    void expressionMatches_data();
    void expressionMatches();
    void expressionScanGoesOnWhereItStopped();
    void plainScanGoesOnWhereItStopped();
    void replaceTriesTheSelectionOnce();
    void longLinesEndWithAnAnswer_data();
    void longLinesEndWithAnAnswer();
    void tooCostlySaysSo();
    void cancelStopsALongSearch_data();
    void cancelStopsALongSearch();
    void escInTheEditorStopsALongSearch();
    void replaceAllExpressions_data();
    void replaceAllExpressions();
    void findOptions_data();
    void findOptions();
    void searchAsYouType_data();
    void searchAsYouType();
    void closingKeepsTheEditedText_data();
    void closingKeepsTheEditedText();
    void accessKeys_data();
    void accessKeys();
    void everyControlHasItsOwnAccessKey();
    void countOfMatches_data();
    void countOfMatches();
    void countOfALargePageGoesOnWhileIdle();
    void marksShowTheMatchesInView();
    void marksFollowTheViewAndTheText();
    void inSelection_data();
    void inSelection();
    void historyOfTheRun();
    void keysWithTheWindowClosed();
    void enterFindsAndEscCloses();
    void findBoxStartsWithOneLineSelection();
    void ctrlLetterRaisesKeyPressAndTypesNothing_data();
    void ctrlLetterRaisesKeyPressAndTypesNothing();
    void invalidExpressionSaysSo_data();
    void invalidExpressionSaysSo();
    void longSearchLeavesTheWindowFree();
    void editStopsALongSearch();
    void windowMovesOffTheMatch();
    void replaceReplacesTheMatchAndFindsTheNext();
    void replaceAllIsOneEdit_data();
    void replaceAllIsOneEdit();
    void replaceAllWithGroups();
    void replaceAllAroundTheGap();
    void replaceAllOfMatchesFarApart_data();
    void replaceAllOfMatchesFarApart();
    void replaceAllColoursAsAFreshColouring_data();
    void replaceAllColoursAsAFreshColouring();

private:
    // Ctrl+F and Ctrl+H to the editor window; true once the window they open is active.
    static bool opened(tk::Form &form)
    {
        // Being loaded is not enough: the keys a test sends next need the window to be active, and
        // the window system may activate it a little later. The wait runs the event loop and gives
        // false when its time is up, which the caller's QVERIFY then reports.
        return QTest::qWaitFor([&] { return form.isLoaded() && form.window()->isActiveWindow(); });
    }
    bool openFind()
    {
        // The window is opened by the key and not by a call, so each test that starts here also
        // goes through the editor's shortcut and whatever the window takes over from the selection
        // on opening.
        pressKey(editorWindow(), Qt::Key_F, Qt::ControlModifier);
        return opened(*search().findWindow);
    }
    bool openReplace()
    {
        pressKey(editorWindow(), Qt::Key_H, Qt::ControlModifier);
        return opened(*search().replaceWindow);
    }
    // Alt+N, the access key of "Find what", as the user goes back to typing the search.
    static bool focusFindWhat(FindWindow &w)
    {
        // A click on an option may have moved the focus to it. Text typed after that would not
        // reach the find box, so tests that set options first come back through here before they
        // type.
        pressKey(w.window(), Qt::Key_N, Qt::AltModifier);
        return QTest::qWaitFor([&] { return w.txtFind->hasFocus(); });
    }
};

void TestSearch::byteSearchAgreesAcrossTheGap()
{
    // Every split of the text into the two pieces of the editor's buffer, every start:
    // the byte search finds what a search over the joined text finds.
    const QByteArray text = "xAbab-aBAB_abx ab ABA bab";
    // The patterns are chosen for their fit with the text: "x ab" has a space inside and occurs
    // once, at 13; "AB" differs in case from most places; "zz" occurs nowhere, so that a miss is
    // compared as well.
    const QList<QByteArray> patterns = {"ab", "aba", "AB", "b", "x ab", "bab", "zz"};
    for (const QByteArray &pattern : patterns)
        for (bool matchCase : {false, true})
            for (bool wholeWord : {false, true})
                for (qint64 gap = 0; gap <= text.size(); ++gap) {
                    // Both pieces point into the same array, the second starting where the first
                    // ends, so the joined text is the same for every gap. A gap of 0 or of 25, the
                    // text's length, leaves one piece empty, which is how a buffer looks with its
                    // gap at either end.
                    const bytesearch::Text t{text.constData(), gap, text.constData() + gap, text.size() - gap};
                    const bytesearch::Pattern o(pattern, {matchCase, wholeWord});
                    for (qint64 from = 0; from <= text.size(); ++from) {
                        bytesearch::Match want = naiveForward(text, pattern, matchCase, from, text.size());
                        // Candidates with a word letter on either side are passed over, one byte
                        // at a time so that none is skipped. Since the test for word letters is
                        // the byte search's own, this part checks which candidate is chosen and
                        // not what counts as a letter. In this text "ab" as a whole word is the
                        // one at 15-17.
                        while (wholeWord && want.found() &&
                               (bytesearch::wordBefore(t, want.start) || bytesearch::wordAt(t, want.end)))
                            want = naiveForward(text, pattern, matchCase, want.start + 1, text.size());
                        const bytesearch::Match got = bytesearch::forward(t, o, from, text.size());
                        // The failure text carries pattern, start and gap, as one test function
                        // runs through every combination and a bare mismatch would not tell which
                        // of them failed. An absent match shows the start that a default Match
                        // has.
                        if (!(got == want))
                            QFAIL(qPrintable(QStringLiteral("forward %1 from %2, gap %3: %4 instead of %5")
                                                 .arg(QString::fromLatin1(pattern)).arg(from).arg(gap)
                                                 .arg(got.start).arg(want.start)));
                        // Backward to `from`: the last match ending there or before.
                        bytesearch::Match last;
                        // The expected result is built from the forward search, which the check
                        // above has just compared with the naive one for this pattern and gap. All
                        // matches that end at "from" or before are walked through, and the last of
                        // them must be what backward() gives.
                        for (bytesearch::Match m = bytesearch::forward(t, o, 0, from); m.found();
                             m = bytesearch::forward(t, o, m.start + 1, from))
                            last = m;
                        const bytesearch::Match back = bytesearch::backward(t, o, 0, from);
                        if (!(back == last))
                            QFAIL(qPrintable(QStringLiteral("backward %1 to %2, gap %3: %4 instead of %5")
                                                 .arg(QString::fromLatin1(pattern)).arg(from).arg(gap)
                                                 .arg(back.start).arg(last.start)));
                    }
                }
    // Cases beyond ASCII, the gap anywhere, inside a character too.
    const QByteArray multi = "xcaf\xc3\xa9 Caf\xc3\x89 CAF\xc3\x89s caf";
    // The options are left at their defaults, any case and no whole words, so the capital pattern
    // has to find é and É alike. Both take two bytes in UTF-8.
    const bytesearch::Pattern cafe("CAF\xc3\x89", {});
    // Every byte offset is tried as the gap. With a gap of 5 the first é, at bytes 4 and 5, has
    // one byte in each piece, so the comparison has to join a character across the pieces.
    for (qint64 gap = 0; gap <= multi.size(); ++gap) {
        const bytesearch::Text t{multi.constData(), gap, multi.constData() + gap, multi.size() - gap};
        QList<qint64> starts;
        for (bytesearch::Match m = bytesearch::forward(t, cafe, 0, multi.size()); m.found();
             m = bytesearch::forward(t, cafe, m.start + 1, multi.size())) {
            // The length is 4 characters but 5 bytes. A match that ended one byte short would cut
            // é in half.
            QCOMPARE(m.end - m.start, qint64(5));
            starts << m.start;
        }
        // The three words start at 1, 7 and 13. The "caf" at 20 ends the text without its é and
        // must not be taken for a match that continues beyond the end.
        QCOMPARE(starts, (QList<qint64>{1, 7, 13}));
        QCOMPARE(bytesearch::backward(t, cafe, 0, multi.size()).start, qint64(13));
        // "s" follows the last: not a whole word.
        QCOMPARE(bytesearch::backward(t, bytesearch::Pattern("CAF\xc3\x89", {false, true}), 0, multi.size()).start,
                 qint64(7));
    }
    // Long enough for the sixteen-at-a-time scan, letters of both cases around it.
    QByteArray big(5000, 'a');
    // The replaced stretch has the length of the new one, so the text stays at 5000 bytes. With
    // the gap at 2000 the match lies at offset 2321 of the second piece, far from its start, and
    // only the any-case search may find it.
    big.replace(4321, 5, "NeEdL");
    const bytesearch::Text t{big.constData(), 2000, big.constData() + 2000, big.size() - 2000};
    QCOMPARE(bytesearch::forward(t, bytesearch::Pattern("needl", {}), 0, big.size()).start, qint64(4321));
    QCOMPARE(bytesearch::forward(t, bytesearch::Pattern("needl", {true, false}), 0, big.size()).found(), false);
    // The pattern starts one byte before the mixed-case stretch, with the last plain "a" at 4320.
    // Thousands of a's before it fit the first letter and must be turned down.
    QCOMPARE(bytesearch::backward(t, bytesearch::Pattern("aneed", {}), 0, big.size()).start, qint64(4320));
}


// Every match of an expression, one after another, as "start-end" pairs.
QString allMatches(const QByteArray &text, const regexsearch::Expression &e, bool wholeWord, bool backwards)
{
    // The scan covers the whole text, and forwards and backwards differ only in this flag. It
    // keeps its own place, so each next() below gives the following match until NotFound.
    regexsearch::Scan scan(e, 0, text.size(), backwards, wholeWord);
    QStringList out;
    // No deadline is passed, so a status other than Found or NotFound is unexpected here. It is
    // returned as text in place of the matches, and the caller's QCOMPARE then shows the reason
    // beside the expected offsets.
    for (regexsearch::Status st; (st = scan.next(regexsearch::Subject::of(text))) != regexsearch::Status::NotFound;) {
        if (st != regexsearch::Status::Found)
            return QStringLiteral("status %1: %2").arg(int(st)).arg(scan.failure());
        out += QStringLiteral("%1-%2").arg(scan.match().start).arg(scan.match().end);
        // An empty match has no length to move the scan on by. Were one found at the same place
        // again and again, this limit would end the loop; the rows have a handful of matches at
        // most, far below 100.
        if (out.size() > 100)
            return QStringLiteral("runs on");
    }
    // A backward scan delivers the last match first. Turned round, its list can be compared with
    // the same expected string as the forward one.
    if (backwards)
        std::reverse(out.begin(), out.end());
    return out.join(QLatin1Char(' '));
}

void TestSearch::expressionMatches_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWord");
    QTest::addColumn<QByteArray>("text");
    // The offsets are bytes, the end exclusive, separated by spaces. For "x*" on "axxé" they are
    // 0-0, 1-3, 3-3 and 5-5: an empty match at the start, the two x's, one before é and one at the
    // end, but none at 4, which is inside é.
    QTest::addColumn<QString>("matches");

    // Letters beyond ASCII match their other cases, in a class and out of it.
    QTest::newRow("any case beyond ASCII") << "café*" << false << false << QByteArray("CAFÉÉ x café") << "0-7 10-15";
    // The two cases of this letter lie apart, ÿ at U+00FF and Ÿ at U+0178, so they are not a fixed
    // distance from each other as the ASCII letters are. Each takes two bytes.
    QTest::newRow("capital Ÿ") << "Ÿ" << false << false << QByteArray("ÿŸ") << "0-2 2-4";
    QTest::newRow("in a class") << "[éa]" << false << false << QByteArray("ÉA") << "0-2 2-3";
    // The range names small letters only, yet À at 1-2 and É at 3-4 have to fall into it by their
    // other case, while the plain x on each side stays out.
    QTest::newRow("range beyond ASCII") << "[à-ÿ]+" << false << false << QByteArray("xÀÉx") << "1-5";
    QTest::newRow("class name") << "[[:alpha:]é]+" << false << false << QByteArray("aÉ1") << "0-3";
    QTest::newRow("escaped letter") << "\\é" << false << false << QByteArray("É") << "0-2";
    // A character with no other case must still match itself when case is ignored. € has three
    // bytes, hence 0-3 and 3-6.
    QTest::newRow("no other case") << "€" << false << false << QByteArray("€€") << "0-3 3-6";
    QTest::newRow("match case") << "café" << true << false << QByteArray("CAFÉ café") << "6-11";
    // ECMAScript's own ways of writing.
    QTest::newRow("\\u escape") << "\\u00e9|\\u{20AC}" << true << false << QByteArray("é€") << "0-2 2-5";
    QTest::newRow("\\x escape") << "\\x41" << true << false << QByteArray("aA") << "1-2";
    QTest::newRow("[^] is any character") << "a[^]b" << true << false << QByteArray("a\nb") << "0-3";
    // The third digit is an Arabic-Indic one of two bytes, so four digits make a match of five
    // bytes, 0-5.
    QTest::newRow("\\d is any script's digits") << "\\d+" << true << false << QByteArray("12٣4 x") << "0-5";
    QTest::newRow("back reference") << "(\\w)\\1" << true << false << QByteArray("aabcc") << "0-2 3-5";
    // What stands before \K has to be there but is left out of the match: "ab" is recognised at
    // 0-2 and reported as 1-2. The next search must still come to the second "ab" and report 3-4.
    QTest::newRow("\\K") << "a\\Kb" << true << false << QByteArray("abab") << "1-2 3-4";
    QTest::newRow("look-behind") << "(?<=<)\\w+" << true << false << QByteArray("<p> p <br>") << "1-2 7-9";
    QTest::newRow("\\b beyond ASCII is not a word end") << "caf\\b" << true << false << QByteArray("café caf") << "6-9";
    // Lines: ^ and $ at each, whatever its end; . stops at them, \n and classes do not.
    QTest::newRow("^ at every line") << "^." << true << false << QByteArray("ab\r\ncd\ref\ngh") << "0-1 4-5 7-8 10-11";
    // The match ends before the whole line end. In "ab\r\n" it is the b at 1-2 and not the \r
    // after it, and a lone \r, as after "d" at 5, ends a line as well.
    QTest::newRow("$ at every line") << ".$" << true << false << QByteArray("ab\r\ncd\ref") << "1-2 5-6 8-9";
    QTest::newRow(". stops at line ends") << "a.*" << true << false << QByteArray("abc\r\nad") << "0-3 5-7";
    // The first match runs over \r\n from 1 to 5, and the second starts exactly where it ended, at
    // 5, over a plain \n. Nothing may be lost between two matches that touch.
    QTest::newRow("\\n across lines") << "b\\r?\\nc" << true << false << QByteArray("ab\r\ncb\nc") << "1-5 5-8";
    // Text that is not UTF-8, and NUL bytes.
    QTest::newRow("bytes that are no character") << "a.b" << true << false << QByteArray("a\xff" "b a\xc3\xa9" "b a\x80\x80" "b")
                                                << "4-8";
    // The length 3 is given because a QByteArray built from a plain C string would end at the NUL
    // and hold just "a".
    QTest::newRow("NUL is a character") << "a.b" << true << false << QByteArray("a\0b", 3) << "0-3";
    // The byte 0xff is no character, so \S does not take it and the first match ends before it, at
    // 5. The search goes on behind it and finds the second word at 7-12.
    QTest::newRow("\\S on broken text") << "c\\S+" << true << false << QByteArray("caf\xc3\xa9\xff caf\xc3\xa9 ") << "0-5 7-12";
    // Whole words, against every script's letters.
    QTest::newRow("whole word") << "a\\w*" << false << true << QByteArray("ab éa ax") << "0-2 7-9";
    // At 0 the first alternative "ab" matches but is followed by "c", so it is no whole word. The
    // expected result shows that "abc" is then not tried at the same place: the only match is the
    // "ab" at 4-6.
    QTest::newRow("whole word, a later alternative") << "ab|abc" << true << true << QByteArray("abc ab") << "4-6";
    // Empty matches, one at each place.
    QTest::newRow("empty matches") << "x*" << true << false << QByteArray("axxé") << "0-0 1-3 3-3 5-5";
    QTest::newRow("none") << "zz" << true << false << QByteArray("z z") << "";
}

void TestSearch::expressionMatches()
{
    QFETCH(QString, expression);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWord);
    QFETCH(QByteArray, text);
    QFETCH(QString, matches);
    // The expression is handed over as UTF-8, the same encoding as the text, so that the offsets
    // found are byte offsets into it.
    const regexsearch::Expression e(expression.toUtf8(), matchCase);
    QVERIFY2(e.isValid(), qPrintable(e.error()));
    QCOMPARE(allMatches(text, e, wholeWord, false), matches);
    // Backwards, the same matches the other way round.
    QCOMPARE(allMatches(text, e, wholeWord, true), matches);
}

void TestSearch::expressionScanGoesOnWhereItStopped()
{
    // A scan stopped by its deadline at every call finds what one without a deadline
    // finds, forwards and backwards, through both kinds of slice.
    QByteArray text;
    // "ab12" comes only at every 97th piece, which leaves long stretches without a match for the
    // digit patterns. The runs of up to four a's and the line breaks at every 11th piece vary what
    // lies between.
    for (int i = 0; i < 3000; ++i)
        text += (i % 97 == 0 ? "ab12 " : "ab ") + QByteArray(i % 5, 'a') + (i % 11 == 0 ? "\r\n" : "");
    // A byte that is no UTF-8 stands shortly before the end, with a last match for the first
    // pattern after it, so a scan has to get past it in both directions.
    text += "\xff ab9";
    // Each tried at more starts between its matches than a slice takes.
    for (const char *pattern : {"ab\\d+", "b1\\d|\\xff", "(?<=a)a{3} ", "a\\s*ab1"}) {
        const regexsearch::Expression e(pattern, true);
        for (const bool backwards : {false, true}) {
            // Both scans go through the same text side by side, one without interruption and one
            // that is stopped as often as possible, and they are compared after each match. A
            // difference is thus seen at the first match where it arises.
            regexsearch::Scan whole(e, 0, text.size(), backwards);
            regexsearch::Scan sliced(e, 0, text.size(), backwards);
            int goings = 0;
            for (;;) {
                const regexsearch::Status want = whole.next(regexsearch::Subject::of(text));
                regexsearch::Status got;
                // A deadline of 0 has passed before the call begins, so every call does the least
                // work it can and then answers Going. The scan object holds the place between the
                // calls; the text is passed in anew each time.
                while ((got = sliced.next(regexsearch::Subject::of(text), QDeadlineTimer(0))) == regexsearch::Status::Going)
                    ++goings;
                QCOMPARE(got, want);
                if (want != regexsearch::Status::Found)
                    break;
                QCOMPARE(sliced.match(), whole.match());
                // \0 in the replacement stands for the whole match. The comparison shows that a
                // match found after several stops still has what is needed to build its
                // replacement, and not just the right offsets.
                QCOMPARE(sliced.replacement(regexsearch::Subject::of(text), "<\\0>"),
                         whole.replacement(regexsearch::Subject::of(text), "<\\0>"));
            }
            // Without at least one Going the sliced scan would have run just like the whole one
            // and the comparison would have shown nothing about resuming.
            QVERIFY2(goings > 0, pattern);
        }
    }
}

void TestSearch::plainScanGoesOnWhereItStopped()
{
    // Over some megabytes the byte search goes a piece at a time: matches across the
    // pieces' ends are found once each, in any case, forwards and back.
    // None between 8 and 16 MB: a piece or two without a match.
    QByteArray text(17 * 1024 * 1024, 'x');
    // All three spellings are 5 bytes long. They are used in turn below, so that an any-case
    // search has a different one to recognise at neighbouring places.
    const QByteArray cafes[] = {"caf\xc3\xa9", "CAF\xc3\x89", "Caf\xc3\xa9"};
    QList<qint64> starts;
    // The offsets sit around multiples of 4 MB. The match at 4 MB - 2 has two bytes before that
    // boundary and three after it, the one at 8 MB - 5 ends exactly where the one at 8 MB starts,
    // and the one at 16 MB - 1 has a single byte before. The first and the last touch the ends of
    // the text.
    for (qint64 at : {qint64(0), qint64(4 << 20) - 2, qint64(8 << 20) - 5, qint64(8 << 20), qint64(16 << 20) - 1,
                      text.size() - 5}) {
        const QByteArray &cafe = cafes[starts.size() % 3];
        // As many bytes are taken out as are put in, so the text keeps its 17 MB and the offsets
        // still to come stay valid.
        text.replace(at, cafe.size(), cafe);
        starts += at;
    }
    setEditorBytes(text);
    textsearch::Finder finder(form1().txtNotepad, textsearch::Request{QStringLiteral("café")});
    for (const bool backwards : {false, true}) {
        textsearch::Scan scan(finder, 0, text.size(), backwards);
        QList<qint64> found;
        int goings = 0;
        for (textsearch::Status st; (st = scan.next(QDeadlineTimer(0))) != textsearch::Status::NotFound;) {
            // Going is not a result but a request to call again, so it is only counted. The match
            // may be read solely after Found.
            if (st == textsearch::Status::Going) {
                ++goings;
                continue;
            }
            QCOMPARE(st, textsearch::Status::Found);
            QCOMPARE(scan.match().end - scan.match().start, qint64(5));
            found += scan.match().start;
        }
        if (backwards)
            std::reverse(found.begin(), found.end());
        QCOMPARE(found, starts);
        // This makes sure the text was large enough to be searched in more than one step in either
        // direction; with a smaller one the test would pass without reaching a boundary.
        QVERIFY(goings > 0);
    }
}

void TestSearch::replaceTriesTheSelectionOnce()
{
    // The whole page selected: Replace asks whether it is a match at its start only, and
    // the search that follows goes a slice at a time, however costly every start is.
    const QByteArray text = QByteArray("ab").repeated(300'000) + "x";
    setEditorBytes(text);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), QStringLiteral("(?:ab)*y|x"));
    setByClick(w.chkRegex, true);
    setByClick(w.chkMatchCase, true);
    // What the search as the expression was typed has left going stops.
    if (search().isFinding())
        pressKey(w.window(), Qt::Key_Escape);
    QVERIFY(!search().isFinding());
    QVERIFY(w.isLoaded());
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, 0UL, long(text.size()));
    clickOn(w.cmdReplace);
    // The click has returned and the search is still going. Had Replace looked for a match
    // anywhere in the selection at once, the click would have come back only after the whole
    // costly search.
    QVERIFY(search().isFinding());
    QCOMPARE(w.lblNote->text(), QStringLiteral("Searching…"));
    QVERIFY(editorBytes() == text);
    // With a search going, the Cancel button stops it and leaves the text as it was;
    // cancelStopsALongSearch goes through the same in more detail.
    clickOn(w.cmdCancel);
    QVERIFY(!search().isFinding());
    QVERIFY(editorBytes() == text);
}

void TestSearch::findOptions_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWord");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("up");
    // A caret of -1 stands for the end of the page, where the rows that search upwards begin. It
    // is turned into an offset in findOptions, not here.
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<qint64>("start"); // -1: no match
    QTest::addColumn<QByteArray>("selected");
    QTest::addColumn<QString>("note");

    const QString none;
    QTest::newRow("any case, multi-byte") << "CAFÉ" << false << false << false << false << qint64(0)
                                          << at("café", 0) << QByteArray("café") << none;
    QTest::newRow("match case") << "CAFÉ" << true << false << false << false << qint64(0) << at("CAFÉ", 0)
                                << QByteArray("CAFÉ") << none;
    // The caret is inside the first "café", at 8. The next two words, at 14 and 20, differ in case
    // and are passed over, so the match is the start of "cafés" at 26.
    QTest::newRow("match case, inside a word") << "café" << true << false << false << false << at("café", 0) + 1
                                               << at("cafés", 0) << QByteArray("café") << none;
    QTest::newRow("whole word, any case") << "café" << false << true << false << false << at("café", 0) + 1
                                          << at("Café", 0) << QByteArray("Café") << none;
    // Every "caf" of the page is followed by é or É. Were those bytes not taken as a letter, the
    // first word would count as a whole one at 7-10; expected is no match at all.
    QTest::newRow("whole word: é is a letter") << "caf" << false << true << false << false << qint64(0)
                                               << qint64(-1) << QByteArray() << "No match.";
    QTest::newRow("ASCII, any case") << "<I>" << false << false << false << false << qint64(0) << at("<i>", 0)
                                     << QByteArray("<i>") << none;
    // The match is the lone i between the angle brackets, at 42. The ï of the first word is
    // another letter, and the i of "mi" has an m before it.
    QTest::newRow("ASCII, whole word") << "i" << false << true << false << false << qint64(0) << at("<i>", 0) + 1
                                       << QByteArray("i") << none;
    QTest::newRow("up") << "naïve" << false << false << false << true << qint64(-1) << at("NAÏVE", 0)
                        << QByteArray("NAÏVE") << none;
    QTest::newRow("up, match case") << "naïve" << true << false << false << true << qint64(-1) << at("naïve", 0)
                                    << QByteArray("naïve") << none;
    QTest::newRow("expression: . is one character") << "caf.s" << false << false << true << false << qint64(0)
                                                    << at("cafés", 0) << QByteArray("cafés") << none;
    QTest::newRow("expression, any case beyond ASCII") << "[A-Z]AFÉ" << false << false << true << false
                                                       << qint64(0) << at("café", 0) << QByteArray("café") << none;
    // Upwards from the end, with case kept, the first fit is "CAF" at 20. It is 3 bytes long,
    // since the dot takes the A and the É after it is not part of the match.
    QTest::newRow("expression, up, match case") << "C.F" << true << false << true << true << qint64(-1)
                                                << at("CAFÉ", 0) << QByteArray("CAF") << none;
    // \S+ takes the full stop along, so the match is "café." with 6 bytes. It still counts as a
    // whole word, as a space stands on either side of it.
    QTest::newRow("expression, whole word") << "c\\S+" << false << true << true << false << qint64(0)
                                            << at("café", 0) << QByteArray("café.") << none;
    // The caret is one byte into the second-line word at 34, so that word is no longer ahead. The
    // search goes on from the top, finds the first word at 0 and has to say so in the note.
    QTest::newRow("wraps at the end") << "naïve" << false << false << false << false << at("NAÏVE", 0) + 1
                                      << at("naïve", 0) << QByteArray("naïve")
                                      << "Passed the end; continued from the top.";
    QTest::newRow("wraps at the top") << "<i>" << false << false << false << true << qint64(0) << at("<i>", 0)
                                      << QByteArray("<i>") << "Passed the top; continued from the bottom.";
    QTest::newRow("no match") << "tea" << false << false << false << false << qint64(3) << qint64(-1)
                              << QByteArray() << "No match.";
}

void TestSearch::findOptions()
{
    QFETCH(QString, what);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWord);
    QFETCH(bool, regex);
    QFETCH(bool, up);
    QFETCH(qint64, caret);
    QFETCH(qint64, start);
    QFETCH(QByteArray, selected);
    QFETCH(QString, note);

    setEditorBytes(Page);
    const qint64 from = caret < 0 ? Page.size() : caret;
    putCaret(from);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    setByClick(w.chkMatchCase, matchCase);
    setByClick(w.chkWholeWord, wholeWord);
    setByClick(w.chkRegex, regex);
    setByClick(up ? w.optUp : w.optDown, true);
    // Found as it is typed, and found the same by Find Next from the same caret.
    QVERIFY(focusFindWhat(w));
    typeText(w.window(), what);
    // The first round looks at what the typing alone has found, the second puts the caret back and
    // presses the button. Both must agree, since the same row describes them.
    for (const bool findNext : {false, true}) {
        if (findNext) {
            putCaret(from);
            clickOn(w.cmdFindNext);
        }
        QCOMPARE(w.lblNote->text(), note);
        QCOMPARE(editorBytes(), Page);
        // A search without a match must leave the caret where it was, with nothing selected. The
        // loop goes on rather than returning, so that the button is tried for these rows too.
        if (start < 0) {
            QCOMPARE(selectionStart(), from);
            QCOMPARE(selectionEnd(), from);
            continue;
        }
        QCOMPARE(selectionStart(), start);
        QCOMPARE(Page.mid(selectionStart(), selectionEnd() - selectionStart()), selected);
    }
}

void TestSearch::searchAsYouType_data()
{
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<bool>("regex");
    // What the user does in turn: "+text" types it, "Backspace", or an access key ("Alt+C").
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qint64>("start"); // the selection afterwards
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QString>("note");
    const qint64 cafe = at("café", 0);
    QTest::newRow("found") << qint64(0) << false << QStringList{"+café"} << cafe << cafe + 5 << "";
    // The search starts at the caret, offset 8, and not at the top, so the word at 7 is behind it
    // and the one at 14 is found.
    QTest::newRow("found from the caret") << cafe + 1 << false << QStringList{"+café"} << at("Café", 0)
                                          << at("Café", 0) + 5 << "";
    // "cafés" selects the match at 26. After the Backspace, "café" is looked for from where the
    // caret was before typing, so the selection returns to 7; a search on from 26 would stay
    // there.
    QTest::newRow("shorter again: back to the first") << qint64(0) << false << QStringList{"+cafés", "Backspace"}
                                                       << cafe << cafe + 5 << "";
    QTest::newRow("wraps round") << at("NAÏVE", 0) + 1 << false << QStringList{"+naïve"} << qint64(0) << qint64(6)
                                 << "Passed the end; continued from the top.";
    // "caf" was found at 7-10 before the x was typed. The miss changes the note but leaves that
    // selection, so the user still sees how far the text fitted.
    QTest::newRow("not found: the last match stays") << qint64(0) << false << QStringList{"+cafx"} << cafe
                                                     << cafe + 3 << "No match.";
    QTest::newRow("not found at all: the caret stays") << qint64(3) << false << QStringList{"+zzz"} << qint64(3)
                                                       << qint64(3) << "No match.";
    QTest::newRow("found again after a miss") << qint64(0) << false << QStringList{"+cafx", "Backspace", "+é"}
                                              << cafe << cafe + 5 << "";
    // An open bracket is normal while an expression is being typed. The selection made by "caf"
    // stays, and only the note tells why the text as it stands cannot be used.
    QTest::newRow("expression half typed") << qint64(0) << true << QStringList{"+caf("} << cafe << cafe + 3
                                           << "Unmatched ( in the expression";
    QTest::newRow("expression completed") << qint64(0) << true << QStringList{"+caf(é|s)"} << cafe << cafe + 5
                                          << "";
    QTest::newRow("expression invalid from the start") << qint64(3) << true << QStringList{"+[a-"} << qint64(3)
                                                       << qint64(3) << "Unmatched [ in the expression";
    // As plain text "caf." occurs nowhere, because é stands before the full stop, so the selection
    // is left at "caf", 7-10. The option alone then starts a new search, and the dot takes é:
    // 7-12.
    QTest::newRow("expression on by Alt+X") << qint64(0) << false << QStringList{"+caf.", "Alt+X"} << cafe
                                            << cafe + 5 << "";
    // Without the option "CAF" finds the small letters at 7. Turning it on searches again and
    // moves to 20, and the É typed next extends that match to 20-25.
    QTest::newRow("match case by Alt+C") << qint64(0) << false << QStringList{"+CAF", "Alt+C", "+É"}
                                         << at("CAFÉ", 0) << at("CAFÉ", 0) + 5 << "";
    QTest::newRow("match case off again") << qint64(0) << false << QStringList{"Alt+C", "+CAF", "Alt+C"} << cafe
                                          << cafe + 3 << "";
    // An option can turn a match into a miss. The "caf" selected before stays selected, as after a
    // letter that does not fit.
    QTest::newRow("whole word by Alt+W: no match") << qint64(0) << false << QStringList{"+caf", "Alt+W"} << cafe
                                                   << cafe + 3 << "No match.";
    QTest::newRow("whole word by Alt+W, then the word") << qint64(0) << false << QStringList{"+caf", "Alt+W", "+é"}
                                                        << cafe << cafe + 5 << "";
}

void TestSearch::searchAsYouType()
{
    QFETCH(qint64, caret);
    QFETCH(bool, regex);
    QFETCH(QStringList, steps);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(QString, note);
    setEditorBytes(Page);
    putCaret(caret);
    writeFile(previewfile::path(), "<untouched>");
    // The spy is set up after the page has been loaded, so it counts only changes made from here
    // on; the expected number is 0.
    QSignalSpy changes(form1().txtNotepad, &NotepadBox::Change);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    setByClick(w.chkRegex, regex);
    QVERIFY(focusFindWhat(w));
    // The expected content of the find box is kept in step with the keys. It shows that an access
    // key such as Alt+C changes the option without leaving a letter in the box.
    QString typed;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1Char('+'))) {
            typeText(w.window(), step.mid(1));
            typed += step.mid(1);
        } else if (step == QLatin1String("Backspace")) {
            pressKey(w.window(), Qt::Key_Backspace);
            typed.chop(1);
        } else {
            QAbstractButton *option = step == QLatin1String("Alt+C") ? w.chkMatchCase
                                      : step == QLatin1String("Alt+W") ? static_cast<QAbstractButton *>(w.chkWholeWord)
                                                                       : w.chkRegex;
            const bool was = option->isChecked();
            // The last character of the step is the key. Qt's codes for the letter keys are those
            // of the capital letters, so the 'C' of "Alt+C" can be cast to Qt::Key_C directly.
            pressKey(w.window(), Qt::Key(step.back().unicode()), Qt::AltModifier);
            QCOMPARE(option->isChecked(), !was);
            // The next letters still go to the find box.
            QVERIFY(w.txtFind->hasFocus());
        }
    }
    QCOMPARE(w.txtFind->text(), typed);
    QCOMPARE(selectionStart(), start);
    QCOMPARE(selectionEnd(), end);
    QCOMPARE(w.lblNote->text(), note);
    // Searching changed nothing: not the text, not its undo history, not the preview file.
    QCOMPARE(editorBytes(), Page);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_CANUNDO), 0L);
    QCOMPARE(preview(), QByteArray("<untouched>"));
}

void TestSearch::closingKeepsTheEditedText_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("how");
    for (const bool replace : {false, true}) {
        const char *window = replace ? "Replace" : "Find";
        // Three ways of closing for each of the two windows make six rows. They share one body,
        // since what must remain afterwards is the same.
        for (const char *how : {"Esc", "Alt+E", "close button"})
            QTest::addRow("%s, %s", window, how) << replace << QString::fromLatin1(how);
    }
}

void TestSearch::closingKeepsTheEditedText()
{
    QFETCH(bool, replace);
    QFETCH(QString, how);
    setEditorBytes(Page);
    // The last search was "naïve"; the window opened again starts with it, selected.
    QVERIFY(openFind());
    typeText(search().findWindow->window(), QStringLiteral("naïve"));
    pressKey(search().findWindow->window(), Qt::Key_Escape);
    QTRY_VERIFY(editorWindow()->isActiveWindow());
    QVERIFY(replace ? openReplace() : openFind());
    FindWindow &w = replace ? *search().replaceWindow : *search().findWindow;
    QCOMPARE(w.txtFind->text(), QStringLiteral("naïve"));
    // The old text is selected when the window opens, so the first letter replaces it. If it were
    // not, the box would hold "naïvecaf" and find nothing.
    typeText(w.window(), QStringLiteral("caf"));
    QCOMPARE(selectionStart(), at("café", 0));
    if (how == QLatin1String("Esc"))
        pressKey(w.window(), Qt::Key_Escape);
    else if (how == QLatin1String("Alt+E"))
        pressKey(w.window(), Qt::Key_E, Qt::AltModifier);
    else
        pressCloseButton(w.window());
    // The close button may take effect only when events are processed, so the state is waited for
    // and not read at once.
    QTRY_VERIFY(!w.isLoaded());
    // The caret and selection stay where the last match put them, and F3 and Shift+F3
    // go on with what was typed.
    QCOMPARE(selectionStart(), at("café", 0));
    QCOMPARE(selectionEnd(), at("café", 0) + 3);
    // The first search ended at 10, so F3 finds "Caf" at 14 and then at 20, and Shift+F3 returns
    // to 14. Each step would fail if the search still held the older "naïve".
    pressKey(editorWindow(), Qt::Key_F3);
    QCOMPARE(selectionStart(), at("Café", 0));
    pressKey(editorWindow(), Qt::Key_F3);
    QCOMPARE(selectionStart(), at("CAFÉ", 0));
    pressKey(editorWindow(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selectionStart(), at("Café", 0));
    QCOMPARE(editorBytes(), Page);
}

void TestSearch::accessKeys_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("from"); // the control the user is in
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("control"); // the control the key is for
    QTest::addColumn<QString>("focus");   // where the focus is afterwards
    // This row starts in an option, as the find box must not already have the focus for its key to
    // show an effect.
    QTest::newRow("Find what") << false << "chkRegex" << int(Qt::Key_N) << "cboFind" << "cboFind";
    QTest::newRow("Match case") << false << "cboFind" << int(Qt::Key_C) << "chkMatchCase" << "cboFind";
    QTest::newRow("Whole word") << false << "cboFind" << int(Qt::Key_W) << "chkWholeWord" << "cboFind";
    QTest::newRow("Regular expression") << false << "cboFind" << int(Qt::Key_X) << "chkRegex" << "cboFind";
    QTest::newRow("Up") << false << "cboFind" << int(Qt::Key_U) << "optUp" << "cboFind";
    QTest::newRow("Find Next") << false << "cboFind" << int(Qt::Key_F) << "cmdFindNext" << "cboFind";
    QTest::newRow("Replace with") << true << "cboFind" << int(Qt::Key_P) << "cboReplace" << "cboReplace";
    QTest::newRow("Match case from Replace with")
        << true << "cboReplace" << int(Qt::Key_C) << "chkMatchCase" << "cboReplace";
    QTest::newRow("Down from Replace with") << true << "cboReplace" << int(Qt::Key_D) << "optDown" << "cboReplace";
    QTest::newRow("Replace") << true << "cboReplace" << int(Qt::Key_R) << "cmdReplace" << "cboReplace";
    QTest::newRow("Replace All") << true << "cboFind" << int(Qt::Key_A) << "cmdReplaceAll" << "cboFind";
}

void TestSearch::accessKeys()
{
    QFETCH(bool, replace);
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, control);
    QFETCH(QString, focus);
    setEditorBytes(Page);
    putCaret(0);
    QVERIFY(replace ? openReplace() : openFind());
    FindWindow &w = replace ? *search().replaceWindow : *search().findWindow;
    // The other way first, so that the key for a direction has something to do.
    (control == QLatin1String("optUp") ? w.optDown : w.optUp)->setChecked(true);
    // The rows name the controls by their object names, which is why renaming a control in a
    // window breaks this lookup. A name that is not found gives null and is caught just below.
    auto *start = w.window()->findChild<QWidget *>(from);
    auto *target = w.window()->findChild<QWidget *>(control);
    QVERIFY(start && target);
    start->setFocus();
    QTRY_VERIFY(start->hasFocus());
    auto *button = qobject_cast<QAbstractButton *>(target);
    // For a control that can be checked, the state before the key is kept and the opposite is
    // expected afterwards. That works for the directions only because the other one was chosen
    // above.
    const bool checked = button && button->isChecked();
    std::unique_ptr<QSignalSpy> clicks;
    // A push button has no state to compare, so its clicks are counted. The spy has to exist
    // before the key is sent.
    if (button && !button->isCheckable())
        clicks = std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
    pressKey(w.window(), Qt::Key(key), Qt::AltModifier);
    if (clicks)
        QTRY_COMPARE(clicks->count(), 1);
    else if (button)
        QCOMPARE(button->isChecked(), !checked);
    QTRY_VERIFY2(w.window()->findChild<QWidget *>(focus)->hasFocus(),
                 qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()));
    // Typing goes on where the focus is.
    typeText(w.window(), QStringLiteral("z"));
    auto *field = w.window()->findChild<QComboBox *>(focus);
    QVERIFY(field);
    QVERIFY(field->currentText().endsWith(QLatin1Char('z')));
}

void TestSearch::everyControlHasItsOwnAccessKey()
{
    // Each control that takes the focus has an access key, its own or its label's, and no
    // two controls of a window share one.
    setEditorBytes(Page);
    for (const bool replace : {false, true}) {
        // The second pass opens Replace while Find is still open from the first. Opening the one
        // closes the other, so nothing has to be closed here.
        QVERIFY(replace ? openReplace() : openFind());
        FindWindow &w = replace ? *search().replaceWindow : *search().findWindow;
        QHash<QWidget *, QString> keyOf;
        // The letter behind the first & is the access key, taken as a capital so that two
        // spellings of one key compare as equal. A text without & gives an empty string, which the
        // check further down refuses for a control that takes the focus.
        const auto mnemonic = [](const QString &text) {
            const qsizetype amp = text.indexOf(QLatin1Char('&'));
            return amp >= 0 && amp + 1 < text.size() ? text.mid(amp + 1, 1).toUpper() : QString();
        };
        // A text field has no caption to carry a key, so its key is that of the label whose buddy
        // it is. Buttons are entered from their own text.
        for (QLabel *label : w.window()->findChildren<QLabel *>())
            if (label->buddy())
                keyOf[label->buddy()] = mnemonic(label->text());
        for (QAbstractButton *b : w.window()->findChildren<QAbstractButton *>())
            keyOf[b] = mnemonic(b->text());
        QStringList keys;
        for (QWidget *c : w.window()->findChildren<QWidget *>()) {
            // The drop-downs' lists are windows of their own; their text fields are the drop-downs'.
            if (!(c->focusPolicy() & Qt::TabFocus) || c->window() != w.window() || qobject_cast<QLineEdit *>(c))
                continue;
            QVERIFY2(!keyOf.value(c).isEmpty(), qPrintable(c->objectName() + QLatin1Char(' ') + c->metaObject()->className()));
        }
        for (auto it = keyOf.cbegin(); it != keyOf.cend(); ++it) {
            QVERIFY2(!keys.contains(it.value()), qPrintable(it.key()->objectName() + QLatin1Char(' ') + it.value()));
            keys << it.value();
        }
        // The fixed number makes sure that controls were found at all, as the two loops above
        // would pass on an empty window. A control added to or taken from either window changes
        // it.
        QCOMPARE(keys.size(), replace ? 12 : 9);
    }
}

void TestSearch::countOfMatches_data()
{
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("regex");
    // After typing, then after each key: "F3", "Shift+F3", or "caret" (a click back at the start).
    QTest::addColumn<QStringList>("keys");
    // This list is one longer than the keys: its first entry is the count after typing, and entry
    // i + 1 belongs to key i. A row without keys has just one.
    QTest::addColumn<QStringList>("counts");
    QTest::newRow("any case, round the end")
        << qint64(0) << "café" << false << false << QStringList{"F3", "F3", "F3", "F3", "Shift+F3"}
        << QStringList{"1 of 5", "2 of 5", "3 of 5", "4 of 5", "5 of 5", "4 of 5"};
    QTest::newRow("back round the top") << qint64(0) << "café" << false << false << QStringList{"Shift+F3"}
                                        << QStringList{"1 of 5", "5 of 5"};
    // The two words at 7 and 14 start before the caret at 15, so the first match found is the
    // third of the page. The number counts from the top of the page and not from the caret.
    QTest::newRow("from the caret") << at("Café", 0) + 1 << "café" << false << false << QStringList{}
                                    << QStringList{"3 of 5"};
    QTest::newRow("match case") << qint64(0) << "café" << true << false << QStringList{"F3"}
                                << QStringList{"1 of 3", "2 of 3"};
    QTest::newRow("expression") << qint64(0) << "C.F" << false << true << QStringList{"F3"}
                                << QStringList{"1 of 5", "2 of 5"};
    // Putting the caret elsewhere leaves no match selected, so there is no position to give and
    // only the total is shown. The next row does the same with a single match, for the singular.
    QTest::newRow("no match selected") << qint64(0) << "café" << false << false << QStringList{"caret"}
                                       << QStringList{"1 of 5", "5 matches"};
    QTest::newRow("one") << qint64(0) << "<i>" << false << false << QStringList{"caret"}
                         << QStringList{"1 of 1", "1 match"};
    QTest::newRow("none") << qint64(0) << "tea" << false << false << QStringList{} << QStringList{"0 matches"};
}

void TestSearch::countOfMatches()
{
    QFETCH(qint64, caret);
    QFETCH(QString, what);
    QFETCH(bool, matchCase);
    QFETCH(bool, regex);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, counts);
    setEditorBytes(Page);
    putCaret(caret);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    setByClick(w.chkMatchCase, matchCase);
    setByClick(w.chkRegex, regex);
    QVERIFY(focusFindWhat(w));
    typeText(w.window(), what);
    // The count may be taken in the background after the key has been answered, so the label is
    // waited for instead of being read at once.
    QTRY_COMPARE(w.lblCount->text(), counts.value(0));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i] == QLatin1String("caret"))
            putCaret(0);
        else
            pressKey(w.window(), Qt::Key_F3, keys[i].startsWith(QLatin1String("Shift")) ? Qt::ShiftModifier : Qt::NoModifier);
        QTRY_COMPARE(w.lblCount->text(), counts.value(i + 1));
    }
    QCOMPARE(editorBytes(), Page);
}

void TestSearch::countOfALargePageGoesOnWhileIdle()
{
    // 10 MB of short lines, a match in each: too many to count at once.
    QByteArray page;
    page.reserve(10 * 1024 * 1024 + 64);
    qint64 lines = 0;
    // Each line is 16 bytes long, so the page comes to 655,360 lines with one match each. The
    // number is counted while building and serves as the expected total.
    for (; page.size() < 10 * 1024 * 1024; ++lines)
        page += "<td>caf\xc3\xa9</td>\r\n";
    setEditorBytes(page);
    putCaret(0);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    QStringList shown;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    typeText(w.window(), QStringLiteral("CAFÉ"));
    // Only changes of the text are kept, as a signal may come without a new number. The connection
    // is made after the typing, so the steps seen are those the event loop delivers from here on.
    connect(search().marks(), &MatchMarks::countChanged, this, [&] {
        if (shown.value(shown.size() - 1) != w.lblCount->text())
            shown << w.lblCount->text();
    });
    // The key is answered with the first match before the count is done.
    QCOMPARE(selectionStart(), qint64(4));
    QVERIFY(!search().marks()->isCounted());
    // A timer of 0 fires whenever the event loop has nothing more urgent. Its ticks therefore show
    // that other events got their turn while the count was going on.
    ticker.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(search().marks()->isCounted(), 60000);
    // The label writes its numbers with the separators of the user's locale, so the expected text
    // is made with the same QLocale. The partial counts are read back through it as well.
    const QString total = QLocale().toString(lines);
    QCOMPARE(w.lblCount->text(), QStringLiteral("1 of %1").arg(total));
    // On the way: "at least" and a number that grows, the window's events running between.
    const QStringList going = shown.filter(QStringLiteral("1 of at least "));
    QVERIFY2(going.size() >= 2, qPrintable(shown.join(QLatin1String(" | "))));
    qint64 last = 0;
    for (const QString &text : going) {
        const qint64 n = QLocale().toLongLong(text.mid(text.lastIndexOf(QLatin1Char(' ')) + 1));
        // Every partial count has to be larger than the one before and below the total. One equal
        // to the total while still called "at least" would be a count that did not know it was
        // done.
        QVERIFY2(n > last && n < lines, qPrintable(text));
        last = n;
    }
    // With at least as many ticks as partial counts, the events of the window ran between the
    // steps and not only after the last one.
    QVERIFY2(ticks >= going.size(), qPrintable(QString::number(ticks)));
    // The next match is the second, at once: the count is not taken again.
    pressKey(w.window(), Qt::Key_F3);
    QTRY_COMPARE(w.lblCount->text(), QStringLiteral("2 of %1").arg(total));
    // Round the top to the last.
    putCaret(0);
    pressKey(w.window(), Qt::Key_F3, Qt::ShiftModifier);
    // arg() puts the total in both places of "%1 of %1". From the top, Shift+F3 wraps to the last
    // match, whose number is the total itself.
    QTRY_COMPARE(w.lblCount->text(), QStringLiteral("%1 of %1").arg(total));
    QCOMPARE(editorBytes(), page);
}

void TestSearch::marksShowTheMatchesInView()
{
    setEditorBytes(Page);
    writeFile(previewfile::path(), "<untouched>");
    QSignalSpy changes(form1().txtNotepad, &NotepadBox::Change);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    typeText(w.window(), QStringLiteral("café"));
    // Every match of the page, any case: marked, while one of them is selected.
    QList<QPair<qint64, qint64>> expected;
    // The byte search of the helper keeps case, so the three spellings are collected one after
    // another. They have to be sorted afterwards, as marked() lists by position: 7, 14, 20, 26 and
    // 44.
    for (const QByteArray &spelling : {QByteArray("café"), QByteArray("Café"), QByteArray("CAFÉ")})
        expected += occurrences(Page, spelling);
    std::sort(expected.begin(), expected.end());
    QTRY_COMPARE(marked(), expected);
    QCOMPARE(selectionStart(), expected[0].first);
    QCOMPARE(selectionEnd(), expected[0].second);
    // A text with no match marks nothing.
    typeText(w.window(), QStringLiteral("x"));
    QTRY_VERIFY(marked().isEmpty());
    pressKey(w.window(), Qt::Key_Backspace);
    QTRY_COMPARE(marked(), expected);
    // Gone with the window, and nothing else changed by them: not the text, its undo
    // history or the preview file.
    pressKey(w.window(), Qt::Key_Escape);
    QVERIFY(!w.isLoaded());
    // This is read at once, without waiting: the marks belong to the open window and must be gone
    // by the time it has closed.
    QVERIFY(marked().isEmpty());
    QCOMPARE(editorBytes(), Page);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_CANUNDO), 0L);
    QCOMPARE(preview(), QByteArray("<untouched>"));
    // The Replace window marks the same, and its marks go with it too.
    QVERIFY(openReplace());
    ReplaceWindow &r = *search().replaceWindow;
    // Nothing is typed here. The window starts with the text searched last, and that alone has to
    // bring the marks back.
    QTRY_COMPARE(marked(), expected);
    pressCloseButton(r.window());
    QVERIFY(!r.isLoaded());
    QVERIFY(marked().isEmpty());
}

void TestSearch::marksFollowTheViewAndTheText()
{
    QByteArray page;
    for (int i = 0; i < 3000; ++i)
        page += "<p>line " + QByteArray::number(i) + " caf\xc3\xa9</p>\r\n";
    setEditorBytes(page);
    NotepadBox *box = form1().txtNotepad;
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    typeText(w.window(), QStringLiteral("café"));
    // The range is worked out anew at each call, and page is captured by reference, so the helper
    // follows both the scrolling and the edit made later. It uses the number of the visible line
    // as that of the text line, which holds as long as no line is wrapped or folded.
    const auto inView = [box, &page] {
        const long first = box->SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
        const long last = first + box->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN);
        const qint64 from = box->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(first));
        const qint64 to = box->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(last));
        return occurrences(page, "caf\xc3\xa9", from, to);
    };
    // The matches in view are marked, and none far outside it.
    QTRY_VERIFY(!marked().isEmpty());
    // The marks may reach somewhat beyond the view, so the check is that all matches in view are
    // among them, and not that the two lists are equal.
    const auto contains = [](const QList<QPair<qint64, qint64>> &outer, const QList<QPair<qint64, qint64>> &inner) {
        return std::all_of(inner.begin(), inner.end(), [&](const auto &m) { return outer.contains(m); });
    };
    QVERIFY(contains(marked(), inView()));
    // The page has 3000 matches. The limit of 200 leaves room for marks close to the view but
    // fails if the whole page is marked.
    QVERIFY2(marked().size() < 200, qPrintable(QString::number(marked().size())));
    // Scrolled to the middle: the marks follow.
    box->SendScintilla(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE, 1500UL);
    QTRY_VERIFY(contains(marked(), inView()));
    // Marks from the first view must be gone and not merely joined by new ones. The space after
    // the number keeps the search text from fitting a longer number.
    QVERIFY(marked().first().first > page.indexOf("line 1400 "));
    // The count takes the text as it is after an edit, and so do the marks.
    QTRY_COMPARE(w.lblCount->text(), QStringLiteral("1 of 3000"));
    box->SendScintilla(QsciScintillaBase::SCI_GOTOLINE, 1500UL);
    form1().show();
    QTRY_VERIFY(editorWindow()->isActiveWindow());
    typeIntoEditor(QStringLiteral("café "));
    // The expected page gets the same 6 bytes at the start of the same line. Since inView reads
    // this array, it has to be brought up to date before the marks are compared again.
    page.insert(box->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, 1500UL), "caf\xc3\xa9 ");
    QCOMPARE(editorBytes(), page);
    // The typed match was not selected by a search and the caret stands behind it, so the label
    // has only a total: 3000 from the page and the one just typed.
    QTRY_COMPARE(w.lblCount->text(), QStringLiteral("3001 matches"));
    QTRY_VERIFY(contains(marked(), inView()));
    QVERIFY(marked().contains(qMakePair(qint64(page.indexOf("caf\xc3\xa9 <p>line 1500 ")),
                                        qint64(page.indexOf("caf\xc3\xa9 <p>line 1500 ")) + 5)));
}

void TestSearch::inSelection_data()
{
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<bool>("untick");
    QTest::addColumn<bool>("within");
    QTest::newRow("lines selected: within them") << true << false << true;
    QTest::newRow("lines selected, box unticked: everywhere") << true << true << false;
    QTest::newRow("part of a line selected: everywhere") << false << false << false;
}

void TestSearch::inSelection()
{
    QFETCH(bool, multiLine);
    QFETCH(bool, untick);
    QFETCH(bool, within);
    const QByteArray page = "a caf\xc3\xa9 b caf\xc3\xa9\r\n"
                            "c caf\xc3\xa9 d caf\xc3\xa9\r\n"
                            "e caf\xc3\xa9 f caf\xc3\xa9\r\n"
                            "g caf\xc3\xa9 h caf\xc3\xa9\r\n";
    setEditorBytes(page);
    // From "d" on the second line to the end of the first match on the third, or from "b"
    // to the end of the first line.
    const qint64 from = page.indexOf(multiLine ? "d " : "b ");
    // A line has 17 bytes, so "d " is at 25 and "e " at 34. Seven bytes further is the end of the
    // first match on that line, 41, which gives a selection of 25-41 across a line break. The
    // other case, 8-15, stays on the first line.
    const qint64 to = multiLine ? page.indexOf("e ") + 7 : page.indexOf("\r\n");
    NotepadBox *box = form1().txtNotepad;
    box->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(from), long(to));
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    // The option can be used, and is ticked already, only when the selection reaches over a line
    // break. A selection within one line is more likely the text to look for than the place to
    // look in.
    QCOMPARE(w.chkInSelection->isEnabled(), multiLine);
    QCOMPARE(w.chkInSelection->isChecked(), multiLine);
    if (untick) {
        pressKey(w.window(), Qt::Key_L, Qt::AltModifier);
        QVERIFY(!w.chkInSelection->isChecked());
    }
    QVERIFY(focusFindWhat(w));
    typeText(w.window(), QStringLiteral("café"));
    const QList<QPair<qint64, qint64>> all = occurrences(page, "caf\xc3\xa9");
    const QList<QPair<qint64, qint64>> expected = within ? occurrences(page, "caf\xc3\xa9", from, to) : all;
    // The numbers are checked before they are used: 27-32 and 36-41 lie in the selected lines, and
    // the page has 8 in all. Otherwise a slip in the offsets above could leave two empty lists to
    // agree.
    QCOMPARE(expected.size(), within ? 2 : 8);
    // Typed, found from the start of the lines selected; F3 goes round inside them.
    if (within) {
        QCOMPARE(selectionStart(), expected[0].first);
        QTRY_COMPARE(w.lblCount->text(), QStringLiteral("1 of 2"));
        QTRY_COMPARE(marked(), expected);
        pressKey(w.window(), Qt::Key_F3);
        // The second F3 has to come back to the match at 27. Without the limit it would go on to
        // the second match of the third line.
        QCOMPARE(selectionStart(), expected[1].first);
        pressKey(w.window(), Qt::Key_F3);
        QCOMPARE(selectionStart(), expected[0].first);
        QCOMPARE(w.lblNote->text(), QStringLiteral("Passed the end; continued from the top."));
    } else {
        // Where the first match is found depends on the selection at the start, so its number is
        // taken from its place in the list of all matches instead of being written out.
        QTRY_COMPARE(w.lblCount->text(), QStringLiteral("%1 of 8").arg(all.indexOf(qMakePair(selectionStart(), selectionEnd())) + 1));
        QTRY_COMPARE(marked(), all);
    }
    pressKey(w.window(), Qt::Key_P, Qt::AltModifier);
    QTRY_VERIFY(w.txtReplace->hasFocus());
    typeText(w.window(), QStringLiteral("tea"));
    pressKey(w.window(), Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE(w.lblNote->text(), QStringLiteral("Replaced %1 matches.").arg(expected.size()));
    QByteArray replaced = page;
    // Going from the last match to the first keeps the earlier offsets valid, because "tea" is two
    // bytes shorter than "café" and each replacement moves what comes after it.
    for (auto it = expected.crbegin(); it != expected.crend(); ++it)
        replaced.replace(it->first, it->second - it->first, "tea");
    QCOMPARE(editorBytes(), replaced);
    QTRY_COMPARE(w.lblCount->text(), QStringLiteral("0 matches"));
    // The lines selected grow and shrink with the replacements: what was replaced is
    // still inside them, and the next Replace All there finds it.
    if (within) {
        QVERIFY(focusFindWhat(w));
        // Ctrl+A selects the old text in the find box so that typing replaces it. The key goes to
        // the window just after focusFindWhat has given the box the focus.
        pressKey(w.window(), Qt::Key_A, Qt::ControlModifier);
        typeText(w.window(), QStringLiteral("tea"));
        QTRY_COMPARE(w.lblCount->text(), QStringLiteral("1 of 2"));
    }
    // One Undo takes it all back.
    pressKey(editorWindow(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), page);
}

void TestSearch::historyOfTheRun()
{
    setEditorBytes(Page);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    // A run starts with nothing: nothing is kept from the runs before.
    QCOMPARE(w.cboFind->count(), 0);
    // Typing by itself does not make an entry; Return does, as it is a finished search. Ctrl+A
    // first clears the way for the new text.
    const auto find = [&w](const QString &what) {
        pressKey(w.window(), Qt::Key_A, Qt::ControlModifier);
        typeText(w.window(), what);
        pressKey(w.window(), Qt::Key_Return);
    };
    for (int i = 0; i < 25; ++i)
        find(QStringLiteral("w%1").arg(i));
    const auto items = [](QComboBox *box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    // The last twenty, the latest first.
    QStringList expected;
    // 25 searches, w0 to w24, are made and the first five drop out, leaving w24 down to w5.
    for (int i = 24; i >= 5; --i)
        expected << QStringLiteral("w%1").arg(i);
    QCOMPARE(items(w.cboFind), expected);
    // One searched again moves to the top, once.
    find(QStringLiteral("w10"));
    // An entry used again is taken from its old place and put on top, so the list still has 20
    // entries with no repetition.
    expected.removeAll(QStringLiteral("w10"));
    expected.prepend(QStringLiteral("w10"));
    QCOMPARE(items(w.cboFind), expected);
    // What the window holds when it closes is the last search too.
    pressKey(w.window(), Qt::Key_A, Qt::ControlModifier);
    typeText(w.window(), QStringLiteral("café"));
    pressKey(w.window(), Qt::Key_Escape);
    // Closing the window adds "café" at the top, and to stay at twenty the oldest, w5, has to go.
    expected.prepend(QStringLiteral("café"));
    expected.removeLast();
    // The Replace window offers the same searches, and its own replacements.
    QVERIFY(openReplace());
    ReplaceWindow &r = *search().replaceWindow;
    QCOMPARE(items(r.cboFind), expected);
    QCOMPARE(r.cboReplace->count(), 0);
    // "tea" is used twice with another text between, and the result must hold it once, on top. The
    // history of the replacements thus follows the same rule as that of the searches.
    for (const QString &with : {QStringLiteral("tea"), QStringLiteral("thé"), QStringLiteral("tea")}) {
        pressKey(r.window(), Qt::Key_P, Qt::AltModifier);
        pressKey(r.window(), Qt::Key_A, Qt::ControlModifier);
        typeText(r.window(), with);
        clickOn(r.cmdReplace);
    }
    QCOMPARE(items(r.cboReplace), (QStringList{QStringLiteral("tea"), QStringLiteral("thé")}));
    // Picked from the list with the arrow keys, a search is found as typed.
    pressKey(r.window(), Qt::Key_Escape);
    // Pressing Replace above may have changed the text, so the page is set again before the
    // offsets and notes of the last part are relied on.
    setEditorBytes(Page);
    putCaret(0);
    QVERIFY(openFind());
    FindWindow &again = *search().findWindow;
    QCOMPARE(again.txtFind->text(), QStringLiteral("café"));
    pressKey(again.window(), Qt::Key_Down);
    pressKey(again.window(), Qt::Key_Down);
    QCOMPARE(again.txtFind->text(), expected.value(1));
    // The list is now "café", "w10", "w24" and so on. Two presses end on the second entry, since
    // the first is the text the box already holds.
    QCOMPARE(again.txtFind->text(), QStringLiteral("w10"));
    // "w10" is not in the page, so this note shows that picking an entry has started a search for
    // it and has not merely filled the box.
    QCOMPARE(again.lblNote->text(), QStringLiteral("No match."));
}

void TestSearch::keysWithTheWindowClosed()
{
    setEditorBytes(Page);
    // Nothing searched yet: F3 opens Find.
    pressKey(editorWindow(), Qt::Key_F3);
    QTRY_VERIFY(search().findWindow->isLoaded());
    FindWindow &w = *search().findWindow;
    typeText(w.window(), QStringLiteral("café"));
    QCOMPARE(selectionStart(), at("café", 0));
    pressKey(w.window(), Qt::Key_Escape);
    QVERIFY(!w.isLoaded());
    QTRY_VERIFY(editorWindow()->isActiveWindow());
    // The last search goes on with F3 and Shift+F3, wrapping round.
    const qint64 forward[] = {at("Café", 0), at("CAFÉ", 0), at("café", 1), at("café", 2), at("café", 0)};
    for (qint64 expected : forward) {
        pressKey(editorWindow(), Qt::Key_F3);
        // The first match, at 7, was selected by the typing, so F3 starts with the second. After
        // the fifth press the search has passed the end and is back at 7. Shift+F3 from there
        // wraps the other way, to 44.
        QCOMPARE(selectionStart(), expected);
    }
    pressKey(editorWindow(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selectionStart(), at("café", 2));
    pressKey(editorWindow(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selectionStart(), at("café", 1));
    QCOMPARE(editorBytes(), Page);
    QVERIFY(!w.isLoaded());
}

void TestSearch::enterFindsAndEscCloses()
{
    setEditorBytes(Page);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    // The transient parent ties the Find window to the editor window for the window system, which
    // then keeps it above the editor while the user works there.
    QCOMPARE(w.window()->windowHandle()->transientParent(), editorWindow()->windowHandle());
    typeText(w.window(), QStringLiteral("café"));
    QCOMPARE(selectionStart(), at("café", 0));
    // Enter is Find Next from the find box and from an option alike.
    pressKey(w.window(), Qt::Key_Return);
    QCOMPARE(selectionStart(), at("Café", 0));
    w.chkMatchCase->setFocus();
    // The Enter key of the number pad has a code of its own, Key_Enter, apart from Key_Return. It
    // is sent here with the focus on an option, so both the other key and the other control are
    // covered.
    pressKey(w.window(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(selectionStart(), at("CAFÉ", 0));
    // On a button, Enter presses that button.
    w.cmdCancel->setFocus();
    pressKey(w.window(), Qt::Key_Return);
    QVERIFY(!w.isLoaded());
    // F3 in the editor looks for what the open window's box holds now.
    FindWindow &open = *search().findWindow;
    QVERIFY(openFind());
    typeText(open.window(), QStringLiteral("naïve"));
    // The search goes on from the selection left at 20, so the next "naïve" in any case is the one
    // at 34. F3 then has to wrap to reach the one at 0.
    QCOMPARE(selectionStart(), at("NAÏVE", 0));
    form1().show();
    QTRY_VERIFY(editorWindow()->isActiveWindow());
    pressKey(editorWindow(), Qt::Key_F3);
    QCOMPARE(selectionStart(), at("naïve", 0));
    QVERIFY(open.isLoaded());
    open.cmdCancel->setFocus();
    pressKey(open.window(), Qt::Key_Space);
    QVERIFY(!open.isLoaded());
    // Opened again, it starts with the match selected; Esc closes it.
    QVERIFY(openFind());
    FindWindow &again = *search().findWindow;
    QCOMPARE(again.txtFind->text(), QStringLiteral("naïve"));
    pressKey(again.window(), Qt::Key_Escape);
    QVERIFY(!again.isLoaded());
    QCOMPARE(editorBytes(), Page);
}

void TestSearch::findBoxStartsWithOneLineSelection()
{
    setEditorBytes(Page);
    NotepadBox *box = form1().txtNotepad;
    box->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(at("Café", 0)),
                       long(at("Café", 0) + 5));
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    QCOMPARE(w.txtFind->text(), QStringLiteral("Café"));
    // The text taken over is selected in the box, so that typing replaces it; the next line relies
    // on that.
    QCOMPARE(w.txtFind->selectedText(), QStringLiteral("Café"));
    typeText(w.window(), QStringLiteral("naïve"));
    // Return makes "naïve" the last search. It is the text the two cases below must fall back to
    // when the selection is not taken.
    pressKey(w.window(), Qt::Key_Return);
    // A selection of two lines is not taken: the last search is.
    box->SendScintilla(QsciScintillaBase::SCI_SETSEL, 0UL, long(at("NAÏVE", 0) + 2));
    QVERIFY(openReplace());
    ReplaceWindow &r = *search().replaceWindow;
    QVERIFY(!w.isLoaded());
    QCOMPARE(r.txtFind->text(), QStringLiteral("naïve"));
    // Nor is a line of a page that has no line breaks.
    setEditorBytes(QByteArray(100000, 'x'));
    form1().show();
    QTRY_VERIFY(editorWindow()->isActiveWindow());
    pressKey(editorWindow(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(openFind());
    QCOMPARE(search().findWindow->txtFind->text(), QStringLiteral("naïve"));
}

void TestSearch::ctrlLetterRaisesKeyPressAndTypesNothing_data()
{
    QTest::addColumn<int>("key");
    // The codes are those a terminal gives for Ctrl with a letter, the letter's place in the
    // alphabet: F is 6 and H is 8.
    QTest::addColumn<int>("keyAscii");
    QTest::addColumn<QString>("window");
    QTest::newRow("Ctrl+F") << int(Qt::Key_F) << 6 << "Find";
    QTest::newRow("Ctrl+H") << int(Qt::Key_H) << 8 << "Replace";
}

void TestSearch::ctrlLetterRaisesKeyPressAndTypesNothing()
{
    QFETCH(int, key);
    QFETCH(int, keyAscii);
    QFETCH(QString, window);
    // A document with a file: every Ctrl with a letter writes the preview file with the
    // text as it stands and gives the title back to the default title.
    Form1 &f = form1();
    setEditorBytes(Page);
    f.intHasFile = 1;
    f.document.setTitle(QStringLiteral("/somewhere/page.html"));
    writeFile(previewfile::path(), "<untouched>");
    QList<int> codes;
    // The signal passes the code by reference, which lets a receiver change it. This one only
    // records it, so the editor goes on as it would without the test.
    connect(f.txtNotepad, &NotepadBox::KeyPress, this, [&](int &code) { codes << code; });
    pressKey(editorWindow(), Qt::Key(key), Qt::ControlModifier);
    // The list has to hold exactly one code. A shortcut that opened the window without raising
    // KeyPress would leave it empty, and one handled twice would give two entries.
    QCOMPARE(codes, QList<int>{keyAscii});
    // The preview file holds the text with a line break added at the end. The marker written
    // before is gone, so the file was written by this keystroke.
    QCOMPARE(preview(), Page + "\r\n");
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QVERIFY(f.mnuFileSaveAs->isEnabled());
    QCOMPARE(editorBytes(), Page);
    QTRY_VERIFY(QApplication::activeWindow() && QApplication::activeWindow()->windowTitle() == window);
}

void TestSearch::invalidExpressionSaysSo_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("message");
    QTest::newRow("(") << "caf(é" << "Unmatched ( in the expression";
    QTest::newRow(")") << "café)" << "Unmatched ) in the expression";
    QTest::newRow("[") << "[a-z" << "Unmatched [ in the expression";
    QTest::newRow("nothing to repeat") << "*café" << "*, +, ? or { } with nothing before it to repeat";
    QTest::newRow("{} backwards") << "a{3,2}" << "The numbers in { } are the wrong way round";
    QTest::newRow("range backwards") << "[z-a]" << "A range in [ ] is the wrong way round or not a range";
    QTest::newRow("lone \\ at the end") << "café\\" << "The expression ends in a \\ with nothing after it";
    QTest::newRow("no such group") << "(a)\\2" << "A back reference to a group the expression does not have";
    QTest::newRow("look-behind of any length") << "(?<=a+)b" << "A look-behind (?<= or (?<! must match a fixed length";
}

void TestSearch::invalidExpressionSaysSo()
{
    QFETCH(QString, expression);
    QFETCH(QString, message);
    setEditorBytes(Page);
    putCaret(4);
    QSignalSpy changes(form1().txtNotepad, &NotepadBox::Change);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), expression);
    // The text was typed with the option off and may have found something: "caf(é" selects "caf"
    // at 7-10 before the bracket fails. The selection is therefore read here and not assumed to be
    // at the caret.
    const qint64 start = selectionStart(), end = selectionEnd();
    setByClick(w.chkRegex, true);
    // Taken as an expression, the text is invalid: the note says why, and the selection
    // stays where the plain text typed before had put it.
    QCOMPARE(w.lblNote->text(), message);
    QCOMPARE(selectionStart(), start);
    QCOMPARE(selectionEnd(), end);
    // The note is emptied before each button. Otherwise the message of the step before would still
    // be there, and a button that said nothing would pass.
    w.lblNote->clear();
    clickOn(w.cmdFindNext);
    QCOMPARE(w.lblNote->text(), message);
    QCOMPARE(selectionStart(), start);
    QCOMPARE(selectionEnd(), end);
    w.lblNote->clear();
    clickOn(w.cmdReplaceAll);
    QCOMPARE(w.lblNote->text(), message);
    w.lblNote->clear();
    clickOn(w.cmdReplace);
    QCOMPARE(w.lblNote->text(), message);
    QCOMPARE(editorBytes(), Page);
    QCOMPARE(changes.count(), 0);
}

// Lines enough that an expression search over them takes a good part of a second.
QByteArray longPage()
{
    QByteArray page;
    // The reserve is a little above the 32 MB built below, so the array does not have to be moved
    // while it grows through several hundred thousand lines.
    page.reserve(33 * 1024 * 1024);
    for (int i = 0; page.size() < 32 * 1024 * 1024; ++i)
        page += "<P CLASS='row'>Line " + QByteArray::number(i) + " of a long page, caf\xc3\xa9.</P>\r\n";
    // The only match stands in the very last line. A search from the top has to go through the
    // whole page before it can answer, which keeps it going long enough to be watched or stopped.
    return page + "<P>zeeebra</P>\r\n";
}

// Tried at nearly every byte of the long page, each time for a word and what follows it.
const QString SlowExpression = QStringLiteral("\\w*\\W*ze+bra");

void TestSearch::longSearchLeavesTheWindowFree()
{
    const QByteArray page = longPage();
    setEditorBytes(page);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    // Typed as plain text, the expression occurs nowhere in the page, so the caret stays at 0. The
    // checks below that nothing is selected yet depend on it.
    typeText(w.window(), SlowExpression);
    setByClick(w.chkRegex, true);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(0);
    pressKey(w.window(), Qt::Key_Return);
    // Back from the key before the end of the page was reached; the window's events run.
    QCOMPARE(w.lblNote->text(), QStringLiteral("Searching…"));
    QVERIFY(search().isFinding());
    QCOMPARE(selectionEnd(), qint64(0));
    // The timer may already have fired by now. Only ticks from here on count, those that came
    // while the search was running in steps.
    const int ticksBefore = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(!search().isFinding(), 60000);
    QVERIFY2(ticks >= ticksBefore + 3, qPrintable(QString::number(ticks - ticksBefore)));
    // The match begins at the P and not at the z: \w* takes "P", \W* takes ">" and then the word
    // follows. One byte earlier it fails, because after the "<" a P stands where the z is needed.
    QCOMPARE(selectionStart(), page.indexOf("P>zeeebra"));
    QCOMPARE(selectionEnd(), page.indexOf("zeeebra") + 7);
    QCOMPARE(w.lblNote->text(), QString());
    // Up from the end finds it again, through the slices from the other side.
    putCaret(page.size());
    pressKey(editorWindow(), Qt::Key_F3, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!search().isFinding(), 60000);
    // Going up, the match has to start at the same P. The expression would fit from the z as well,
    // and a search that simply took the first fit from the end would stop there with a shorter
    // match.
    QCOMPARE(selectionStart(), page.indexOf("P>zeeebra"));
}

void TestSearch::editStopsALongSearch()
{
    const QByteArray page = longPage();
    setEditorBytes(page);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    typeText(w.window(), SlowExpression);
    setByClick(w.chkRegex, true);
    pressKey(w.window(), Qt::Key_Return);
    QVERIFY(search().isFinding());
    // The user goes back to the text and types: what the search was looking at is gone.
    form1().show();
    QTRY_VERIFY(editorWindow()->isActiveWindow());
    typeIntoEditor(QStringLiteral("x"));
    // This is checked directly after the key, with no wait: the edit itself has to end the search,
    // since the offsets it holds belong to the old text.
    QVERIFY(!search().isFinding());
    // A step of the search that was still queued would run during this pause and could move the
    // selection. The caret must stay behind the typed x, at 1.
    QTest::qWait(50);
    QCOMPARE(selectionStart(), qint64(1));
    QCOMPARE(editorBytes(), "x" + page);
}

void TestSearch::longLinesEndWithAnAnswer_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<qint64>("start"); // -1: no match
    QTest::addColumn<qint64>("end");

    // The a's stand between "<p>" and "</p>", all on one line without a break, so .* can run over
    // everything from any start.
    const auto line = [](qint64 n, const QByteArray &tail = QByteArray()) {
        return "<p>" + QByteArray(n, 'a') + tail + "</p>";
    };
    const QByteArray ab = QByteArray("ab").repeated(200'000);
    QTest::newRow("100 KB, .*x") << line(100'000) << ".*x" << qint64(-1) << qint64(-1);
    QTest::newRow("1 MB, .*x") << line(1'000'000) << ".*x" << qint64(-1) << qint64(-1);
    QTest::newRow("10 MB, .*x") << line(10'000'000) << ".*x" << qint64(-1) << qint64(-1);
    // The dot takes the tag too, so the match starts at 0. Its end is 3 bytes of tag, 1,000,000
    // a's and the x: 1,000,004.
    QTest::newRow("1 MB, .*x found") << line(1'000'000, "x") << ".*x" << qint64(0) << qint64(1'000'004);
    QTest::newRow("400 KB of ab, (a|b)*c") << ab << "(a|b)*c" << qint64(-1) << qint64(-1);
    QTest::newRow("400 KB of ab, (a|b)*c found") << ab + "c" << "(a|b)*c" << qint64(0) << qint64(400'001);
    // There is no b in this text, and the answer has to be that there is no match. In
    // tooCostlySaysSo the same expression meets a text that does have one.
    QTest::newRow("1 MB, (a*)*b") << line(1'000'000) << "(a*)*b" << qint64(-1) << qint64(-1);
}

void TestSearch::longLinesEndWithAnAnswer()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expression);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    // The caret at the start, where the new text puts it.
    setEditorBytes(text);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), expression);
    w.txtReplace->setFocus();
    // \0 is the whole match, so the replacement puts brackets round it. The text after Replace All
    // then shows both where the match began and where it ended.
    typeText(w.window(), QStringLiteral("[\\0]"));
    setByClick(w.chkRegex, true);
    // Find Next, then Replace All, over the same line. (The search as the expression was
    // typed may have found the match already: Find Next then comes round to it again.)
    clickOn(w.cmdFindNext);
    QTRY_VERIFY_WITH_TIMEOUT(!search().isFinding(), 60000);
    if (start < 0)
        QCOMPARE(w.lblNote->text(), QStringLiteral("No match."));
    else
        QVERIFY2(w.lblNote->text().isEmpty() || w.lblNote->text() == QStringLiteral("Passed the end; continued from the top."),
                 qPrintable(w.lblNote->text()));
    // For the rows without a match the start is -1, and the caret is expected where it was, at 0.
    QCOMPARE(selectionStart(), std::max<qint64>(start, 0));
    QCOMPARE(selectionEnd(), std::max<qint64>(end, 0));
    clickOn(w.cmdReplaceAll);
    QTRY_VERIFY_WITH_TIMEOUT(!search().isFinding(), 60000);
    QCOMPARE(w.lblNote->text(), start < 0 ? QStringLiteral("No match.") : QStringLiteral("Replaced 1 match."));
    // Where a match exists it covers the text from 0 nearly to the end, so a single pair of
    // brackets is expected, with the rest, such as "</p>", unchanged behind it.
    const QByteArray replaced =
        start < 0 ? text : text.left(start) + "[" + text.mid(start, end - start) + "]" + text.mid(end);
    QVERIFY(editorBytes() == replaced);
}

void TestSearch::tooCostlySaysSo()
{
    // Every start tries each way of splitting the a's between the groups.
    const QByteArray text = QByteArray(1'000'000, 'a') + " b";
    setEditorBytes(text);
    putCaret(0);
    QSignalSpy changes(form1().txtNotepad, &NotepadBox::Change);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), QStringLiteral("(a*)*b"));
    setByClick(w.chkRegex, true);
    const QString tooCostly = QStringLiteral("This expression is too costly for this text");
    // All three buttons start a search, and each must end with the message and without a
    // selection. The note is cleared in between so that each has to set it anew.
    for (QPushButton *button : {w.cmdFindNext, w.cmdReplaceAll, w.cmdReplace}) {
        w.lblNote->clear();
        clickOn(button);
        QTRY_VERIFY_WITH_TIMEOUT(!search().isFinding(), 60000);
        QCOMPARE(w.lblNote->text(), tooCostly);
        QCOMPARE(selectionStart(), qint64(0));
        QCOMPARE(selectionEnd(), qint64(0));
    }
    QVERIFY(editorBytes() == text);
    QCOMPARE(changes.count(), 0);
    // The same expression on a text where it costs little finds its match.
    setEditorBytes("aaab");
    putCaret(0);
    clickOn(w.cmdFindNext);
    QTRY_VERIFY(!search().isFinding());
    QCOMPARE(w.lblNote->text(), QString());
    QCOMPARE(selectionEnd(), qint64(4));
}

void TestSearch::cancelStopsALongSearch_data()
{
    QTest::addColumn<bool>("replaceAll");
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Find Next, Esc") << false << true;
    QTest::newRow("Find Next, Cancel") << false << false;
    QTest::newRow("Replace All, Esc") << true << true;
    QTest::newRow("Replace All, Cancel") << true << false;
}

void TestSearch::cancelStopsALongSearch()
{
    QFETCH(bool, replaceAll);
    QFETCH(bool, byEsc);
    const QByteArray page = longPage();
    setEditorBytes(page);
    NotepadBox *box = form1().txtNotepad;
    const QByteArray previewBefore = preview();
    // Whether Undo is possible is compared with the state before the search, not with a fixed
    // value, as only a difference would show that the stopped search had edited the text.
    const long canUndo = box->SendScintilla(QsciScintillaBase::SCI_CANUNDO);
    QSignalSpy changes(box, &NotepadBox::Change);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), SlowExpression);
    w.txtReplace->setFocus();
    typeText(w.window(), QStringLiteral("zebra"));
    setByClick(w.chkRegex, true);
    clickOn(replaceAll ? w.cmdReplaceAll : w.cmdFindNext);
    QVERIFY(search().isFinding());
    QCOMPARE(w.lblNote->text(), QStringLiteral("Searching…"));
    if (byEsc)
        pressKey(w.window(), Qt::Key_Escape);
    else
        clickOn(w.cmdCancel);
    // One press or click ends the search at once, but the window stays. The same control closes
    // the window only when no search is going, as the last lines check for Esc.
    QVERIFY(!search().isFinding());
    QCOMPARE(w.lblNote->text(), QStringLiteral("Search stopped."));
    QVERIFY(w.isLoaded());
    // Any step still waiting in the event queue runs now. If stopping had not taken hold, it would
    // select something or change the text before the checks below.
    QCoreApplication::processEvents();
    QCOMPARE(selectionStart(), qint64(0));
    QCOMPARE(selectionEnd(), qint64(0));
    QVERIFY(editorBytes() == page);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_CANUNDO), canUndo);
    QVERIFY(preview() == previewBefore);
    // With no search going on, Esc closes the window as ever.
    pressKey(w.window(), Qt::Key_Escape);
    QVERIFY(!w.isLoaded());
}

void TestSearch::escInTheEditorStopsALongSearch()
{
    const QByteArray page = longPage();
    setEditorBytes(page);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    typeText(w.window(), SlowExpression);
    setByClick(w.chkRegex, true);
    // Started, stopped, and the window closed.
    pressKey(w.window(), Qt::Key_Return);
    // The first Esc stops the search that Return started, the second closes the window. What was
    // typed remains as the last search, and the F3 below uses it.
    pressKey(w.window(), Qt::Key_Escape);
    pressKey(w.window(), Qt::Key_Escape);
    QVERIFY(!w.isLoaded());
    QTRY_VERIFY(editorWindow()->isActiveWindow());
    // F3 with the window closed searches on from the editor; Esc there stops it.
    pressKey(editorWindow(), Qt::Key_F3);
    QVERIFY(search().isFinding());
    // The window is closed, so the key reaches the editor. It has to stop the search there and
    // must neither open the window again nor change the text.
    pressKey(editorWindow(), Qt::Key_Escape);
    QVERIFY(!search().isFinding());
    QCoreApplication::processEvents();
    QCOMPARE(selectionEnd(), qint64(0));
    QVERIFY(editorBytes() == page);
    QVERIFY(!w.isLoaded());
}

void TestSearch::replaceAllExpressions_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("with");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("replaced");
    QTest::addColumn<QString>("note");
    QTest::newRow("groups swapped") << "(\\w+) (\\w+)" << "\\2 \\1" << QByteArray("one two three four")
                                    << QByteArray("two one four three") << "Replaced 2 matches.";
    QTest::newRow("back reference in the expression") << "(\\w)\\1" << "<\\1>" << QByteArray("aabbc abca")
                                                      << QByteArray("<a><b>c abca") << "Replaced 2 matches.";
    // In the first match the optional x is missing, so the group has no text. It is replaced by
    // nothing, giving "[]", and does not make the replacement fail.
    QTest::newRow("a group that took no part") << "(x)?a" << "[\\1]" << QByteArray("a xa") << QByteArray("[] [x]")
                                               << "Replaced 2 matches.";
    // The matches are empty, so the replacement only inserts. Both \r\n and \n are followed by a
    // line start, which with the start of the text makes three.
    QTest::newRow("every line start") << "^" << "> " << QByteArray("a\r\nb\nc") << QByteArray("> a\r\n> b\n> c")
                                      << "Replaced 3 matches.";
    // In the replacement \n is an escape for the line feed and not the two characters typed. Each
    // match of two bytes becomes one.
    QTest::newRow("line ends across lines") << "\\r\\n" << "\\n" << QByteArray("a\r\nb\r\n") << QByteArray("a\nb\n")
                                            << "Replaced 2 matches.";
    QTest::newRow("escapes in the replacement") << "," << "\\t\\\\\\q" << QByteArray("a,b") << QByteArray("a\t\\\\qb")
                                                << "Replaced 1 match.";
    // The literal is split after \xff because the b that follows is a hexadecimal digit and would
    // be read as part of the escape.
    QTest::newRow("bytes that are no character stay") << "a.b" << "X" << QByteArray("a\xff" "b a\xc3\xa9" "b")
                                                      << QByteArray("a\xff" "b X") << "Replaced 1 match.";
    QTest::newRow("NUL in the text") << "a.b" << "X" << QByteArray("a\0b", 3) << QByteArray("X") << "Replaced 1 match.";
}

void TestSearch::replaceAllExpressions()
{
    QFETCH(QString, expression);
    QFETCH(QString, with);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, replaced);
    QFETCH(QString, note);
    setEditorBytes(text);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), expression);
    w.txtReplace->setFocus();
    typeText(w.window(), with);
    setByClick(w.chkRegex, true);
    setByClick(w.chkMatchCase, true);
    clickOn(w.cmdReplaceAll);
    QTRY_VERIFY(!search().isFinding());
    QCOMPARE(w.lblNote->text(), note);
    QCOMPARE(editorBytes(), replaced);
    // One Undo takes it all back.
    pressKey(editorWindow(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), text);
}

void TestSearch::windowMovesOffTheMatch()
{
    QByteArray page;
    for (int i = 0; i < 12; ++i)
        page += "line " + QByteArray::number(i) + "\r\n";
    page += "target\r\n";
    setEditorBytes(page);
    QVERIFY(openFind());
    FindWindow &w = *search().findWindow;
    NotepadBox *box = form1().txtNotepad;
    // The window put right over where the match will show.
    const qint64 target = page.indexOf("target");
    // The twelve short lines place the target low enough to move a window over it. Its position is
    // asked for before any search, in coordinates of the text area, and turned into screen
    // coordinates below.
    const QPoint spot(box->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(target)),
                      box->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, long(target)));
    const QPoint global = box->viewport()->mapToGlobal(spot);
    w.window()->move(global - QPoint(20, 20));
    // This makes sure the window really covers the place. If the window system had put it
    // elsewhere, the check at the end would pass without the window having to move.
    QVERIFY(w.window()->frameGeometry().contains(global));
    typeText(w.window(), QStringLiteral("target"));
    pressKey(w.window(), Qt::Key_Return);
    QCOMPARE(selectionStart(), target);
    // The position is taken again, since finding the match may have scrolled the text, and the
    // window has to be clear of where the match is now.
    const QPoint shown = box->viewport()->mapToGlobal(
        QPoint(box->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, long(target)),
               box->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, long(target))));
    const int lineHeight = int(box->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
    QVERIFY(!w.window()->frameGeometry().intersects(QRect(shown, QSize(30, lineHeight))));
}

void TestSearch::replaceReplacesTheMatchAndFindsTheNext()
{
    Form1 &f = form1();
    setEditorBytes(Page);
    // The mark is set to 1 by hand so that its fall to 0 below can be put down to the replacement.
    f.intSaved = 1;
    QSignalSpy changes(f.txtNotepad, &NotepadBox::Change);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), QStringLiteral("café"));
    w.txtReplace->setFocus();
    typeText(w.window(), QStringLiteral("thé"));
    // With the caret off the match the typing found, the first press finds the match;
    // the second replaces it and finds the next.
    putCaret(0);
    // Nothing is replaced by this press, as the selection at the caret is no match. The user thus
    // sees what will be changed before it is.
    clickOn(w.cmdReplace);
    QCOMPARE(selectionStart(), at("café", 0));
    QCOMPARE(editorBytes(), Page);
    QCOMPARE(changes.count(), 0);
    clickOn(w.cmdReplace);
    QByteArray expected = Page;
    // Five bytes give way to the four of "thé", so everything behind moves by one: the next match,
    // once at 14, is expected at 13. Its offset is therefore looked up in the new text.
    expected.replace(at("café", 0), 5, "thé");
    QCOMPARE(editorBytes(), expected);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(f.intSaved, qint16(0));
    QCOMPARE(preview(), expected + "\r\n");
    QCOMPARE(selectionStart(), expected.indexOf("Café"));
    // One Undo takes the replacement back.
    pressKey(editorWindow(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), Page);
}

void TestSearch::replaceAllIsOneEdit_data()
{
    QTest::addColumn<int>("hasFile");
    QTest::newRow("no file: the preview file follows the change") << 0;
    QTest::newRow("has file: no keystroke, no preview write") << 1;
}

void TestSearch::replaceAllIsOneEdit()
{
    QFETCH(int, hasFile);
    Form1 &f = form1();
    setEditorBytes(Page);
    f.intHasFile = qint16(hasFile);
    f.intSaved = 1;
    QSignalSpy changes(f.txtNotepad, &NotepadBox::Change);
    QList<int> keys;
    // KeyPress is recorded to show that Replace All edits the text without pretending to be a key
    // in the editor. Letters typed into the Replace window must not show up here either.
    connect(f.txtNotepad, &NotepadBox::KeyPress, this, [&](int &code) { keys << code; });
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    // Ctrl+H was a keystroke in the box; what follows is not.
    keys.clear();
    // The marker is written after the window has opened, because the Ctrl+H that opens it is a
    // keystroke in the editor and may write the preview file itself.
    writeFile(previewfile::path(), "<untouched>");
    typeText(w.window(), QStringLiteral("CAFÉ"));
    w.txtReplace->setFocus();
    typeText(w.window(), QStringLiteral("tea"));
    clickOn(w.cmdReplaceAll);

    QByteArray expected = Page;
    // QByteArray::replace keeps case, so the three spellings are replaced one after another.
    // Together they are the 5 matches named in the note: three small ones and one each of the
    // others.
    expected.replace("café", "tea").replace("Café", "tea").replace("CAFÉ", "tea");
    QCOMPARE(editorBytes(), expected);
    QCOMPARE(w.lblNote->text(), QStringLiteral("Replaced 5 matches."));
    // Five replacements must raise a single Change. Whatever hangs on that signal then runs once
    // and sees the finished text.
    QCOMPARE(changes.count(), 1);
    QVERIFY(keys.isEmpty());
    QCOMPARE(f.intSaved, qint16(0));
    QCOMPARE(preview(), hasFile ? QByteArray("<untouched>") : expected + "\r\n");
    // One Undo takes all of it back, and nothing before it.
    pressKey(editorWindow(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), Page);
    // A second Undo finds nothing more to take back: the loading of the page is not part of the
    // undo history.
    pressKey(editorWindow(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), Page);
}

void TestSearch::replaceAllWithGroups()
{
    setEditorBytes(Page);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), QStringLiteral("(\\w)(é)"));
    w.txtReplace->setFocus();
    typeText(w.window(), QStringLiteral("[\\2\\1]\\\\"));
    setByClick(w.chkRegex, true);
    setByClick(w.chkMatchCase, true);
    clickOn(w.cmdReplaceAll);
    QByteArray expected = Page;
    // The groups are put the other way round in brackets, and the doubled backslash gives one.
    // "fé" occurs four times, in the words at 7, 14, 26 and 44; the capitals at 20 are left out
    // because case is kept.
    expected.replace("fé", "[éf]\\");
    QCOMPARE(editorBytes(), expected);
    QCOMPARE(w.lblNote->text(), QStringLiteral("Replaced 4 matches."));
}

void TestSearch::replaceAllAroundTheGap()
{
    // A few thousand matches with the buffer's gap in the middle of one of them.
    QByteArray text;
    for (int i = 0; i < 4000; ++i)
        text += "<td>" + QByteArray::number(i * 7 % 1000) + " caf\xc3\xa9</td>\r\n";
    setEditorBytes(text);
    NotepadBox *box = form1().txtNotepad;
    // The offset is two bytes into a "caf" near the middle, between the a and the f. The x typed
    // there moves the gap to this place and spoils that one match, which is why 3999 are replaced
    // and not 4000.
    const qint64 middle = text.indexOf("caf", text.size() / 2) + 2;
    putCaret(middle);
    pressKey(editorWindow(), Qt::Key_X);
    text.insert(middle, 'x');
    // The first piece ends right behind the typed x. This confirms that the gap is where the test
    // needs it, with bytes of the former match on both sides.
    QCOMPARE(box->pieces().firstLength, middle + 1);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), QStringLiteral("CAF"));
    w.txtReplace->setFocus();
    typeText(w.window(), QStringLiteral("the"));
    clickOn(w.cmdReplaceAll);
    QByteArray expected = text;
    // The broken "caxf" does not contain "caf", so the plain replacement over the joined text
    // leaves it alone just as the editor has to.
    expected.replace("caf", "the");
    QCOMPARE(editorBytes(), expected);
    QCOMPARE(w.lblNote->text(), QStringLiteral("Replaced 3999 matches."));
}

void TestSearch::replaceAllOfMatchesFarApart_data()
{
    const QByteArray page = spreadPage();
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("with");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("caret");
    // The caret ends after the last replacement: where the last match began, moved by
    // what the ones before it changed, plus the replacement.
    const auto caret = [&](const QByteArray &what, qint64 lastStart, int count, const QByteArray &with) {
        // Each of the earlier replacements moves the last match by the difference in length. For
        // "tea" in place of "café" that is 47 times -2, plus 3 for the last replacement itself: 91
        // bytes before the old start. An empty match has length 0, so 24 times "> " moves the
        // caret 48 on.
        return lastStart + (count - 1) * (with.size() - what.size()) + with.size();
    };
    const QByteArray cafe = "caf\xc3\xa9";
    QTest::newRow("shorter") << page << QStringLiteral("café") << QStringLiteral("tea") << false
                             << QByteArray(page).replace(cafe, "tea") << 48
                             << caret(cafe, page.lastIndexOf(cafe), 48, "tea");
    QTest::newRow("longer, holding the match")
        << page << QStringLiteral("café") << QStringLiteral("au café") << false
        << QByteArray(page).replace(cafe, "au " + cafe) << 48 << caret(cafe, page.lastIndexOf(cafe), 48, "au " + cafe);
    QTest::newRow("removed") << page << QStringLiteral("café ") << QString() << false
                             << QByteArray(page).replace(cafe + " ", "") << 24
                             << caret(cafe + " ", page.lastIndexOf(cafe + " "), 24, "");
    // The first line has no break before it, so its "> " is put in by hand. The page ends without
    // a line break, which keeps the number of line starts at 24.
    QByteArray quoted = "> " + page;
    quoted.replace("\r\n", "\r\n> ");
    QTest::newRow("empty matches at line starts") << page << QStringLiteral("^") << QStringLiteral("> ") << true
                                                  << quoted << 24 << caret("", page.lastIndexOf('\n') + 1, 24, "> ");
}

// Replace All of matches spread over a page: the text, the caret after the last one, the
// preview file written once, and one Undo and one Redo for the lot.
void TestSearch::replaceAllOfMatchesFarApart()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, what);
    QFETCH(QString, with);
    QFETCH(bool, regex);
    QFETCH(QByteArray, expected);
    QFETCH(int, count);
    QFETCH(qint64, caret);
    Form1 &f = form1();
    setEditorBytes(page);
    // With no file the preview follows every change of the text, so its content can be compared
    // below. replaceAllIsOneEdit has the other case.
    f.intHasFile = 0;
    NotepadBox *box = f.txtNotepad;
    QSignalSpy changes(box, &NotepadBox::Change);
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), what);
    w.txtReplace->setFocus();
    typeText(w.window(), with);
    setByClick(w.chkRegex, regex);
    clickOn(w.cmdReplaceAll);
    QCOMPARE(editorBytes(), expected);
    QCOMPARE(w.lblNote->text(), QStringLiteral("Replaced %1 matches.").arg(count));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(preview(), expected + "\r\n");
    // The current position is the caret's end of the selection. It has to be worked out from all
    // replacements, as they change the text in front of it.
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), caret);
    pressKey(editorWindow(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), page);
    // Redo is expected to bring back all replacements with one key, just as one Undo took them
    // away.
    pressKey(editorWindow(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(editorBytes(), expected);
}

void TestSearch::replaceAllColoursAsAFreshColouring_data()
{
    // Rows of markup with "zebra" in tags and text, now and then a comment, a script or a
    // quote closed; then a tail without a match, longer than the view.
    const auto page = [](const QByteArray &top) {
        QByteArray text = top;
        // Every tenth row holds "zebra" three times, once in an attribute and twice in text, which
        // makes 120 matches in 40 rows. The closing marks at every 37th row end whatever a
        // replacement has opened, so the effect of one can stop before the end of the page.
        for (int i = 0; i < 400; ++i) {
            text += "<p title=\"row " + QByteArray::number(i) + "\">";
            if (i % 10 == 3)
                text += "<td class=zebra>zebra</td> of a zebra";
            else
                text += "a plain row";
            if (i % 37 == 5)
                text += " --> ' \" </script>";
            text += "</p>\r\n";
        }
        // The tail has no match, so its bytes stay the same. Its colours may still change when a
        // replacement above leaves a comment or a quote open, and that is what has to be carried
        // down to here.
        for (int i = 0; i < 200; ++i)
            text += "<li>tail " + QByteArray::number(i) + "</li>\r\n";
        return text;
    };
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("with");
    QTest::addColumn<bool>("regex");
    QTest::newRow("a word for a word") << page({}) << "zebra" << "okapi" << false;
    QTest::newRow("a comment opened") << page({}) << "zebra" << "<!--" << false;
    QTest::newRow("a quote opened") << page({}) << "zebra" << "'" << false;
    QTest::newRow("a double quote opened") << page({}) << "zebra" << "\"" << false;
    QTest::newRow("a script opened") << page({}) << "zebra" << "<script>x = 1" << false;
    // The page begins inside a comment that the first "-->", in row 5, would close. The first
    // replacement, in row 3, closes it earlier, so text after it changes from comment to markup.
    QTest::newRow("a comment closed") << page("<!-- a comment\r\n") << "zebra" << "-->" << false;
    QTest::newRow("nothing") << page({}) << "zebra" << "" << false;
    QTest::newRow("lines put in") << page({}) << "zebra" << "<!--\\r\\nrow\\r\\n" << true;
    // The match runs from the first "zebra" of a line over the line break into the next row, so
    // two lines become one. The lines below keep their text but get new numbers.
    QTest::newRow("lines taken out") << page({}) << "zebra.*\\r\\n<p" << "<p" << true;
    QTest::newRow("a comment opened over lines") << page({}) << "zebra</td>" << "\\r\\n<!--\\r\\n" << true;
    // The line put in starts as the one after it would, with the rest of a quoted value.
    QTest::newRow("a tag closed before a line end") << page({}) << "title=\"row " << ">\\r\\n" << true;
}

// The styles after Replace All are those of the new text coloured afresh, whatever the
// replacements did to the lexer's states below them; and the text styled before it is
// still styled after it, not left to be styled again from the first match down.
void TestSearch::replaceAllColoursAsAFreshColouring()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, what);
    QFETCH(QString, with);
    QFETCH(bool, regex);
    namespace lx = htmllexer;
    using Sci = QsciScintillaBase;
    NotepadBox *box = form1().txtNotepad;
    const auto colourised = [box] {
        // A range of 0 to -1 means the whole text. Scintilla otherwise styles only as far as it
        // has to show, and the parts below the view would not be there to compare.
        box->SendScintilla(Sci::SCI_COLOURISE, 0L, -1L);
        return box->SendScintilla(Sci::SCI_GETENDSTYLED) == box->byteLength();
    };
    // Where the box's styles first differ from the new text's coloured afresh; empty when
    // they do not.
    const auto differenceFromAFreshColouring = [box]() -> QString {
        const QByteArray text = box->bytes();
        // The text is one whole array here, so the second piece is null with length 0. The box
        // keeps its text in two pieces, and the colours must not depend on that.
        const lx::Text whole{text.constData(), long(text.size()), nullptr, 0};
        struct : lx::Sink
        {
            // Nothing is kept of the states at the line starts, since only the styles are of
            // interest here. The size check below makes sure that the lexer has gone through to
            // the end of the text.
            bool lineStart(long, lx::State) override { return true; }
        } sink;
        std::vector<unsigned char> fresh;
        lx::lex(whole, 0, lx::Initial, whole.length(), fresh, sink);
        // The fresh styles go through the same step as those of the box, so that differences that
        // come from cutting alone are not taken for wrong colours.
        HtmlColours::cutIntoPieces(whole, fresh);
        if (qsizetype(fresh.size()) != text.size())
            return QStringLiteral("the lexer styled %1 bytes of %2").arg(fresh.size()).arg(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            // The style comes back as a signed value for a byte, so the mask brings it into the
            // range 0 to 255 before it is compared with an unsigned char.
            const int shown = int(box->SendScintilla(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(i)) & 0xff);
            if (shown != fresh[size_t(i)])
                return QStringLiteral("style %1 at %2 (\"%3\"), not %4")
                    .arg(shown)
                    .arg(i)
                    .arg(QString::fromUtf8(text.mid(std::max<qsizetype>(0, i - 20), 40)))
                    .arg(fresh[size_t(i)]);
        }
        return {};
    };
    setEditorBytes(document);
    // The whole text is styled before the replacement. Without this the later check that
    // everything is still styled would have nothing to preserve.
    QVERIFY(colourised());
    QVERIFY(openReplace());
    ReplaceWindow &w = *search().replaceWindow;
    typeText(w.window(), what);
    w.txtReplace->setFocus();
    typeText(w.window(), with);
    setByClick(w.chkRegex, regex);
    clickOn(w.cmdReplaceAll);
    QVERIFY2(w.lblNote->text().startsWith(QStringLiteral("Replaced")), qPrintable(w.lblNote->text()));
    QVERIFY(editorBytes() != document);
    // This is read without calling colourised() first, as that call would style the rest itself.
    // The end of the styled text has to be the end of the new text by the work of Replace All
    // alone.
    QCOMPARE(box->SendScintilla(Sci::SCI_GETENDSTYLED), box->byteLength());
    QString difference = differenceFromAFreshColouring();
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Undo puts the old text back, coloured as it was.
    pressKey(editorWindow(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editorBytes(), document);
    // After Undo the text may be styled again on demand, so here the colouring is asked for. What
    // counts is that its result again agrees with a fresh one.
    QVERIFY(colourised());
    difference = differenceFromAFreshColouring();
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The class with Q_OBJECT stands in this source file and not in a header, so the code moc makes
// for it has to be included here, after the class is complete.
QUILLARY_TEST_MAIN(TestSearch)
#include "tst_search.moc"
