// Find and Replace: F3 and a letter typed into Find what, each to a word at the end of 100 MB, against memmem; Replace All, on a page as opened and on one coloured to its end, against the same replacement on the bytes and the box's own one replacement of the stretch; F3 with an expression over one long line against PCRE2 over the bytes.
#include "bench/cases.h"
#include "app/program.h"
#include "box/notepadbox.h"
#include "colouring/htmlcolours.h"
#include "editor/form1.h"
#include "search/findwindow.h"
#include "search/replacewindow.h"
#include "search/search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <Qsci/qsciscintilla.h>
#include <memory>
#include <string.h>

namespace bench {

// --- Find and Replace ------------------------------------------------------------------

const QByteArray FindWord = "quillfinder";

// 100 MB of ordinary lines with one word that occurs only at the very end.
std::shared_ptr<QByteArray> findDocument()
{
    static std::shared_ptr<QByteArray> doc;
    if (!doc) {
        doc = std::make_shared<QByteArray>(slurp(makeDocument(lines(100 * MB))));
        doc->append(" " + FindWord + "\r\n");
    }
    return doc;
}

// F3 with the last search a word at the end of 100 MB and the caret at the start, to
// the match selected and the box repainted.
Side findProgram()
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        auto doc = findDocument();
        f.txtNotepad->setBytes(*doc);
        g_loaded.clear();
        search().request = textsearch::Request{QString::fromLatin1(FindWord)};
        // The first search, by the program: F3 then goes on with it.
        if (!search().findNext(false))
            throw Failure{QStringLiteral("the program did not find the word")};
        return [&f, doc] {
            NotepadBox &box = *f.txtNotepad;
            box.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
            settleStyled(box);
            PaintSeen paint(box.viewport());
            QElapsedTimer t;
            t.start();
            QTest::keyClick(f.window()->windowHandle(), Qt::Key_F3);
            waitPainted(paint, t);
            const double elapsed = ms(t);
            if (box.SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART) != doc->size() - FindWord.size() - 2)
                throw Failure{QStringLiteral("F3 did not select the word at the end")};
            return elapsed;
        };
    };
}

// memmem over the same bytes, held in one piece.
Side findBaseline()
{
    return [=]() -> Sample {
        auto doc = findDocument();
        return [doc] {
            QElapsedTimer t;
            t.start();
            const void *hit = memmem(doc->constData(), size_t(doc->size()), FindWord.constData(), size_t(FindWord.size()));
            const double elapsed = ms(t);
            if (!hit)
                throw Failure{QStringLiteral("memmem did not find the word")};
            return elapsed;
        };
    };
}

// The last letter of the word typed into Find what, the rest already there and the caret
// at the start: from the key pressed on the Find window to the match at the end of 100 MB
// selected and the box repainted.
Side findTypedProgram()
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        auto doc = findDocument();
        f.txtNotepad->setBytes(*doc);
        g_loaded.clear();
        search().showFind();
        return [&f, doc] {
            NotepadBox &box = *f.txtNotepad;
            FindWindow &w = *search().findWindow;
            activate(w.window());
            w.txtFind->setFocus();
            w.txtFind->setText(QString::fromLatin1(FindWord.left(FindWord.size() - 1)));
            w.txtFind->end(false);
            box.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
            settleStyled(box);
            settle(w.window());
            PaintSeen paint(box.viewport());
            QElapsedTimer t;
            t.start();
            QTest::keyClick(w.window()->windowHandle(), FindWord.back());
            waitPainted(paint, t);
            const double elapsed = ms(t);
            if (w.txtFind->text() != QString::fromLatin1(FindWord))
                throw Failure{QStringLiteral("the letter did not reach Find what: %1").arg(w.txtFind->text())};
            if (box.SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART) != doc->size() - FindWord.size() - 2)
                throw Failure{QStringLiteral("typing did not select the word at the end: %1").arg(w.lblNote->text())};
            return elapsed;
        };
    };
}

// memmem over the same bytes, then the same letter typed into 10 KB in the bare box.
Side findTypedBaseline()
{
    return [=]() -> Sample {
        auto doc = findDocument();
        const QByteArray small = slurp(makeDocument(lines(10 * KB)));
        QsciScintilla &box = bareBox();
        fillBare(box, small.constData(), small.size());
        return [doc, &box] {
            QElapsedTimer t;
            t.start();
            const void *hit = memmem(doc->constData(), size_t(doc->size()), FindWord.constData(), size_t(FindWord.size()));
            const double elapsed = ms(t);
            if (!hit)
                throw Failure{QStringLiteral("memmem did not find the word")};
            return elapsed + keyToRepaint(box, Pos::End, Key::Letter);
        };
    };
}

constexpr int ReplaceMatches = 100000;
const QByteArray ReplaceWhat = "hand-made", ReplaceWith = "handmade";

// 100 MB of ordinary lines, every sixteenth with one match, 100,000 in all.
std::shared_ptr<QByteArray> replaceDocument()
{
    static std::shared_ptr<QByteArray> doc;
    if (!doc) {
        doc = std::make_shared<QByteArray>();
        doc->reserve(100 * MB + 200);
        int matches = 0;
        for (int i = 0; doc->size() < 100 * MB; ++i) {
            const bool match = i % 16 == 0 && matches < ReplaceMatches;
            matches += match;
            *doc += "<P CLASS='row'>Line " + QByteArray::number(i) + " of a " + (match ? ReplaceWhat : "hand-written") +
                    " page, caf\xc3\xa9.</P>\r\n";
        }
        if (matches != ReplaceMatches)
            throw Failure{QStringLiteral("the document holds %1 matches, not %2").arg(matches).arg(ReplaceMatches)};
    }
    return doc;
}

// Replace All clicked in the Replace window, to the box repainted; the preview write
// (no-file mode) is part of the edit. With colouredFirst, the page is coloured to its end
// before the click, and the time goes on until the colouring has nothing left to style
// again: what the replacements changed, and nothing else.
Side replaceAllProgram(bool colouredFirst = false)
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        auto doc = replaceDocument();
        return [&f, doc, colouredFirst] {
            NotepadBox &box = *f.txtNotepad;
            box.setBytes(*doc);
            g_loaded.clear();
            f.intHasFile = 0;
            search().showReplace();
            ReplaceWindow &w = *search().replaceWindow;
            activate(w.window());
            w.txtFind->setText(QString::fromLatin1(ReplaceWhat));
            w.txtReplace->setText(QString::fromLatin1(ReplaceWith));
            settle(w.window());
            if (colouredFirst)
                box.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
            settleStyled(box);
            const QPoint at = w.cmdReplaceAll->mapTo(w.window(), w.cmdReplaceAll->rect().center());
            const double elapsed = countingWrites([&] {
                PaintSeen paint(box.viewport());
                QElapsedTimer t;
                t.start();
                QTest::mouseClick(w.window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
                waitPainted(paint, t);
                if (colouredFirst) {
                    while (f.txtNotepadColours->isCatchingUp() && t.elapsed() < 60000)
                        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
                    if (f.txtNotepadColours->isCatchingUp())
                        throw Failure{QStringLiteral("the colouring was still going a minute after Replace All")};
                }
                return ms(t);
            });
            const qint64 expected = doc->size() - qint64(ReplaceMatches) * (ReplaceWhat.size() - ReplaceWith.size());
            if (box.byteLength() != expected)
                throw Failure{QStringLiteral("Replace All left %1 bytes, not %2: %3")
                                  .arg(box.byteLength()).arg(expected).arg(w.lblNote->text())};
            w.unload();
            return elapsed;
        };
    };
}

// The floor: the same new text built in one pass over the bytes (memmem from match to
// match), put into the bare box holding the same 100 MB as the box's own one replacement
// of the stretch from the first match to the last, to the box repainted; then as many
// preview writes of the new text as the program made.
Side replaceAllBaseline(bool colouredFirst = false)
{
    return [=]() -> Sample {
        const WriteCount count = countWrites(replaceAllProgram(colouredFirst)());
        if (count.writes <= 0)
            throw Failure{QStringLiteral("the program wrote no preview file")};
        *g_note = writesText(count, QStringLiteral("the new text"));
        auto doc = replaceDocument();
        const QString target = QDir(g_work).filePath(QStringLiteral("raw-preview.html"));
        QsciScintilla &box = bareBox();
        return [=, &box] {
            fillBare(box, doc->constData(), doc->size());
            settleStyled(box);
            QElapsedTimer t;
            t.start();
            QByteArray out;
            out.reserve(doc->size());
            const char *data = doc->constData(), *end = data + doc->size();
            const char *first = nullptr, *last = nullptr;
            for (const char *at = data;;) {
                const char *hit = static_cast<const char *>(
                    memmem(at, size_t(end - at), ReplaceWhat.constData(), size_t(ReplaceWhat.size())));
                if (!hit) {
                    out.append(at, end - at);
                    break;
                }
                if (!first)
                    first = hit;
                out.append(at, hit - at);
                out.append(ReplaceWith);
                at = last = hit + ReplaceWhat.size();
            }
            if (!first)
                throw Failure{QStringLiteral("memmem found no match")};
            const double built = ms(t);
            // The new bytes of the stretch: what lies between the first match's start and
            // the end of the last one, replaced.
            const qint64 from = first - data, tail = end - last;
            const QByteArray stretch = out.mid(from, out.size() - tail - from);
            PaintSeen paint(box.viewport());
            QElapsedTimer put;
            put.start();
            box.SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, static_cast<unsigned long>(from), long(last - data));
            box.SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<uintptr_t>(stretch.size()),
                              stretch.constData());
            waitPainted(paint, put);
            const double replaced = ms(put);
            if (box.SendScintilla(QsciScintillaBase::SCI_GETLENGTH) != out.size())
                throw Failure{QStringLiteral("the bare box's replacement left the wrong length")};
            return built + replaced + rawWrites(count, out, target);
        };
    };
}

// One long line and an expression over it, with what F3 answers.
struct LineSearch
{
    QByteArray line;
    QByteArray expression;
    QString answer;
};

LineSearch costlyLine() { return {QByteArray(1 << 20, 'a') + " b", "(a*)*b", QStringLiteral("This expression is too costly for this text")}; }
LineSearch dotStarLine() { return {"<p>" + QByteArray(10 << 20, 'a') + "</p>", ".*x", QStringLiteral("No match.")}; }

// F3 with the last search an expression held by the Find window and the caret at the
// start, to the search's answer in the window.
Side lineSearchProgram(LineSearch (*make)())
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        const auto what = std::make_shared<LineSearch>(make());
        f.txtNotepad->setBytes(what->line);
        search().showFind();
        FindWindow &w = *search().findWindow;
        w.txtFind->setText(QString::fromLatin1(what->expression));
        w.chkMatchCase->setChecked(true);
        w.chkRegex->setChecked(true);
        settle(w.window());
        return [&f, &w, what] {
            NotepadBox &box = *f.txtNotepad;
            box.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
            settleStyled(box);
            activate(f.window());
            w.lblNote->clear();
            QElapsedTimer t;
            t.start();
            QTest::keyClick(f.window()->windowHandle(), Qt::Key_F3);
            while (search().isFinding())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double elapsed = ms(t);
            if (w.lblNote->text() != what->answer)
                throw Failure{QStringLiteral("F3 said \"%1\", not \"%2\"").arg(w.lblNote->text(), what->answer)};
            return elapsed;
        };
    };
}

// The same expression compiled by PCRE2 (its JIT, its own default limits) and matched
// over the same bytes in one piece.
Side lineSearchBaseline(LineSearch (*make)())
{
    return [=]() -> Sample {
        const auto what = std::make_shared<LineSearch>(make());
        return [what] {
            QElapsedTimer t;
            t.start();
            int error = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(what->expression.constData()),
                                             PCRE2_SIZE(what->expression.size()), PCRE2_UTF, &error, &offset, nullptr);
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            pcre2_match_data *data = pcre2_match_data_create_from_pattern(code, nullptr);
            const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(what->line.constData()),
                                       PCRE2_SIZE(what->line.size()), 0, 0, data, nullptr);
            const double elapsed = ms(t);
            pcre2_match_data_free(data);
            pcre2_code_free(code);
            if (rc >= 0)
                throw Failure{QStringLiteral("PCRE2 found a match")};
            return elapsed;
        };
    };
}

// Find and Replace.
std::vector<Row> searchRows()
{
    std::vector<Row> rows;
    // Find and Replace.
    rows.push_back({QStringLiteral("find a word at the end of 100 MB, F3 to the match shown"),
                    QStringLiteral("memmem over the same bytes in one piece"), "ms", 1.5, 0, 9, findProgram(),
                    findBaseline()});
    rows.push_back({QStringLiteral("a letter typed into Find what with 100 MB open, to the match at the end shown"),
                    QStringLiteral("memmem over the same bytes in one piece + 'a' into 10 KB in the bare box"),
                    "ms", 1.5, 30, 9, findTypedProgram(), findTypedBaseline()});
    const QString replaceFloor =
        QStringLiteral("the new text built in one pass over the bytes, put into the bare box") +
        QStringLiteral(" holding the same 100 MB as one replacement of the stretch from the first "
                       "match to the last, repainted + {}");
    rows.push_back({QStringLiteral("Replace All of 100,000 matches in 100 MB, to the box repainted"), replaceFloor,
                    "ms", 1.5, 0, 5, replaceAllProgram(), replaceAllBaseline()});
    rows.push_back({QStringLiteral("Replace All of 100,000 matches in 100 MB coloured to its end, to the colouring done"),
                    replaceFloor, "ms", 1.5, 0, 5, replaceAllProgram(true), replaceAllBaseline(true)});
    rows.push_back({QStringLiteral("F3 with (a*)*b on a line of 1 MB a, to \"too costly\" shown"),
                    QStringLiteral("PCRE2 compiling and matching it over the bytes"), "ms", 2.5, 1000, 9,
                    lineSearchProgram(costlyLine), lineSearchBaseline(costlyLine)});
    rows.push_back({QStringLiteral("F3 with .*x on a line of 10 MB, to \"No match.\" shown"),
                    QStringLiteral("PCRE2 compiling and matching it over the bytes"), "ms", 1.5, 1000, 9,
                    lineSearchProgram(dotStarLine), lineSearchBaseline(dotStarLine)});
    return rows;
}

} // namespace bench
