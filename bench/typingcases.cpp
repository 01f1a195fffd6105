// Typing in the editor: a key at the start, middle and end of documents of every size, the bytes a key writes, the first key after Open, and a snippet typed in.
#include "bench/cases.h"
#include "box/notepadbox.h"
#include "editor/form1.h"
#include "insertion/keyqueue.h"
#include "insertion/keystrokes.h"
#include "insertion/snippets.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <Qsci/qsciscintilla.h>
#include <memory>

namespace bench {

Side typeProgram(Doc doc, Pos pos, int hasFile, Key key, Configure configure)
{
    return [=]() -> Sample {
        Form1 &f = editorFor(configure);
        // An arrow goes into the document as opened, as in the bare box: after keys typed
        // near the top, Scintilla restyles from there at every paint, in either box.
        if (key == Key::Arrow)
            g_loaded.clear();
        loadIntoEditor(f, makeDocument(doc));
        f.intHasFile = qint16(hasFile);
        return [&f, pos, key] { return countingWrites([&] { return keyToRepaint(*f.txtNotepad, pos, key); }); };
    };
}

// The bytes the program writes for one key, in KB: from the key until the program has
// written nothing for a second, so that what it writes while idle (bringing the spare up
// to the text) counts as well as the write before the paint.
Side bytesPerKey(Doc doc, Pos pos, int hasFile)
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        loadIntoEditor(f, makeDocument(doc));
        f.intHasFile = qint16(hasFile);
        // The two files the preview write alternates between may hold another page: one
        // key here and the warm-up bring both to this one.
        keyToRepaint(*f.txtNotepad, pos, Key::Letter);
        waitWritesDone();
        return [&f, pos] {
            const double before = writtenBytes();
            keyToRepaint(*f.txtNotepad, pos, Key::Letter);
            waitWritesDone();
            return (writtenBytes() - before) / KB;
        };
    };
}

// The floor of the same, in KB: the bytes from the key's place to the end of the text and
// the CR LF after it, and a page of 4 KB for what a file system writes whole.
Side bytesFloor(Doc doc, Pos pos)
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        loadIntoEditor(f, makeDocument(doc));
        return [&f, pos] {
            QsciScintilla &box = *f.txtNotepad;
            return double(box.SendScintilla(QsciScintillaBase::SCI_GETLENGTH) - positionIn(box, pos) + 2) / KB + 4;
        };
    };
}

// The first key after File Open, at the end of the page, after a pause.
Side firstKeyAfterOpen(Doc doc)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        Form1 &f = editorFor({});
        g_loaded.clear();
        return [&f, path] {
            // Both files the preview write alternates between get another page first, as
            // after work on another document.
            f.txtNotepad->setBytes(QByteArrayLiteral("<P>Another page</P>"));
            f.intHasFile = 0;
            for (int i = 0; i < 2; ++i)
                keyToRepaint(*f.txtNotepad, Pos::End, Key::Letter);
            f.intSaved = 1;
            settle(f.window());
            answerFileDialog(path);
            f.mnuFileOpen_Click();
            if (f.caption() != path || f.intHasFile != 1)
                throw Failure{QStringLiteral("the program did not open %1").arg(path)};
            g_loaded.clear();
            waitWritesDone();
            return keyToRepaint(*f.txtNotepad, Pos::End, Key::Letter);
        };
    };
}

// The naive replay of the program's preview writes for one key: as many whole rewrites of
// the same bytes as the program made (counted on a key typed by the program first), and
// the same key into 10 KB in the bare box. It shows what writing the whole page per key
// would cost, not what the key must cost.
Side typeNaive(Doc doc, Pos pos, int hasFile, Key key)
{
    return [=]() -> Sample {
        const WriteCount count = countWrites(typeProgram(doc, pos, hasFile, key)());
        *g_note = writesText(count, QStringLiteral("the same bytes"));
        auto data = std::make_shared<QByteArray>(count.writes ? slurp(makeDocument(doc)) : QByteArray());
        QsciScintilla &box = smallBareBox();
        const QString target = QDir(g_work).filePath(QStringLiteral("raw-preview.html"));
        return [=, &box] { return rawWrites(count, *data, target) + keyToRepaint(box, pos, key); };
    };
}

namespace {

// Where a key at pos changes a page held as these bytes: the start, the end, or the start
// of the line that holds the middle byte, as positionIn finds it in the box.
qint64 changedFrom(const QByteArray &page, Pos pos)
{
    if (pos == Pos::Start)
        return 0;
    if (pos == Pos::End)
        return page.size();
    const qint64 newline = page.lastIndexOf('\n', page.size() / 2);
    return newline < 0 ? 0 : newline + 1;
}

} // namespace

Side typeFloor(Doc doc, Pos pos, Key key)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        auto page = std::make_shared<QByteArray>(slurp(path));
        QsciScintilla &box = smallBareBox();
        const QString target = QDir(g_work).filePath(QStringLiteral("floor-preview.html"));
        const QString spare = QDir(g_work).filePath(QStringLiteral("floor-spare.html"));
        const qint64 from = changedFrom(*page, pos);
        if (key == Key::Letter) {
            // Both files start out holding the page, as the program's two do after a key.
            rawRewrite(*page, target, false, false);
            rawRewrite(*page, spare, false, false);
            *g_note = QStringLiteral("%1 KB written into the spare, exchanged with the preview file")
                          .arg(double(page->size() - from + 3) / KB, 0, 'f', 1);
        } else {
            *g_note = QStringLiteral("no write");
        }
        return [=, &box] {
            const double written = key == Key::Letter ? rawTail(*page, from, QByteArrayLiteral("a"), spare, target) : 0;
            return written + keyToRepaint(box, pos, key);
        };
    };
}

// A key typed at the end of a document just put into the box, before the lexer has
// caught up with the view.
Side typeAfterJump(Doc doc, Configure configure)
{
    return [=]() -> Sample {
        Form1 &f = editorFor(configure);
        auto data = std::make_shared<QByteArray>(slurp(makeDocument(doc)));
        return [&f, data] {
            f.txtNotepad->setBytes(*data);
            g_loaded.clear();
            f.intHasFile = 0;
            return keyToRepaint(*f.txtNotepad, Pos::End, Key::Letter, false);
        };
    };
}

// HTML Essentials at the end of 1 MB in no-file mode, until the typing queue has drained
// and the box is repainted.
Side skeletonProgram(Configure configure)
{
    return [=]() -> Sample {
        Form1 &f = editorFor(configure);
        auto doc = std::make_shared<QByteArray>(slurp(makeDocument(lines(1 * MB))));
        return [&f, doc] {
            f.intHasFile = 0;
            f.txtNotepad->setBytes(*doc);
            g_loaded.clear();
            f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
            settle(f.window());
            return countingWrites([&] {
                QElapsedTimer t;
                t.start();
                f.mnuInsertHTML_Click();
                while (!keys::KeyQueue::instance().isIdle()) {
                    QCoreApplication::processEvents();
                    if (t.elapsed() > 300000)
                        throw Failure{QStringLiteral("the typing queue did not drain")};
                }
                f.txtNotepad->viewport()->repaint();
                return ms(t);
            });
        };
    };
}

// The floor of the snippet: the least write of the preview file for each character it
// types (each goes in at the end of the page, so the new tail alone), and the snippet's
// keystrokes into 10 KB in the bare box, each handled by the box as the keyboard's would
// be (sent to it one after another, as the typing queue sends them, with no paint between
// them: the keys come faster than the screen is drawn), then the one repaint they need,
// which shows the lines they added.
Side skeletonFloor()
{
    return [=]() -> Sample {
        auto page = std::make_shared<QByteArray>(slurp(makeDocument(lines(1 * MB))));
        const std::vector<keys::KeyStroke> strokes = keys::parse(snippets::skeletonKeys());
        int characters = 0;
        for (const keys::KeyStroke &k : strokes)
            characters += !k.text.isEmpty();
        if (characters == 0)
            throw Failure{QStringLiteral("the snippet types nothing")};
        *g_note = QStringLiteral("%1 x the tail written into the spare and exchanged + the snippet's %2 keys into 10 KB "
                                 "in the bare box, repainted once")
                      .arg(characters)
                      .arg(strokes.size());
        QsciScintilla &box = bareBox();
        auto small = std::make_shared<QByteArray>(slurp(makeDocument(lines(10 * KB))));
        const QString target = QDir(g_work).filePath(QStringLiteral("floor-preview.html"));
        const QString spare = QDir(g_work).filePath(QStringLiteral("floor-spare.html"));
        rawRewrite(*page, target, false, false);
        rawRewrite(*page, spare, false, false);
        return [=, &box] {
            fillBare(box, small->constData(), small->size());
            box.SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
            settle(box.window());
            const long before = box.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
            double total = 0;
            for (int i = 0; i < characters; ++i)
                total += rawTail(*page, page->size(), QByteArrayLiteral("a"), spare, target);
            QElapsedTimer t;
            t.start();
            for (const keys::KeyStroke &k : strokes)
                keys::deliver(&box, k);
            box.viewport()->repaint();
            total += ms(t);
            if (box.SendScintilla(QsciScintillaBase::SCI_GETLENGTH) == before)
                throw Failure{QStringLiteral("the keys did not reach the bare box")};
            return total;
        };
    };
}

// Typing: the key on the window to the editor box repainted, the preview write included.
std::vector<Row> typingRows()
{
    std::vector<Row> rows;
    const QString floor = QStringLiteral("floor: the same key into 10 KB in the bare box + {}");
    for (qint64 mb : {1, 10, 100}) {
        // Fewer samples where each costs seconds. An arrow writes nothing and costs a tenth
        // of a millisecond, near the clock's own spread: more samples steady its median.
        const int n = mb == 1 ? 15 : mb == 10 ? 9 : 5;
        constexpr int ArrowSamples = 41;
        for (Pos pos : {Pos::Start, Pos::Middle, Pos::End}) {
            const double limit = mb == 100 && pos != Pos::Start ? 30 : 0;
            for (int hasFile : {0, 1})
                rows.push_back({QStringLiteral("type 'a', %1 of %2 MB, %3").arg(posText(pos)).arg(mb).arg(hasFile ? "has-file" : "no-file"),
                                floor, "ms", 1.3, limit, n, typeProgram(lines(mb * MB), pos, hasFile, Key::Letter),
                                typeFloor(lines(mb * MB), pos, Key::Letter)});
            rows.push_back({QStringLiteral("arrow %1, %2 of %3 MB").arg(pos == Pos::End ? "Left" : "Right").arg(posText(pos)).arg(mb),
                            floor, "ms", 1.3, 0, ArrowSamples, typeProgram(lines(mb * MB), pos, 0, Key::Arrow),
                            typeFloor(lines(mb * MB), pos, Key::Arrow)});
        }
    }
    // What a key writes: from the first byte it changed to the end, as the preview file
    // is rewritten from there.
    for (Pos pos : {Pos::Start, Pos::Middle, Pos::End})
        for (int hasFile : {0, 1})
            rows.push_back({QStringLiteral("KB written per key, %1 of 100 MB, %2").arg(posText(pos)).arg(hasFile ? "has-file" : "no-file"),
                            QStringLiteral("the floor + 4 KB: the bytes from the key to the end and CR LF"), "KB",
                            1.0, 0, 5, bytesPerKey(lines(100 * MB), pos, hasFile), bytesFloor(lines(100 * MB), pos)});
    rows.push_back({QStringLiteral("type 'a', first key after File Open of 100 MB, end, has-file"),
                    floor, "ms", 1.3, 30, 5, firstKeyAfterOpen(lines(100 * MB)),
                    typeFloor(lines(100 * MB), Pos::End, Key::Letter), false});
    // What writing the whole page again per key would cost: the program must stay far below.
    rows.push_back({QStringLiteral("type 'a', end of 100 MB, no-file, vs the naive replay"),
                    QStringLiteral("the program's count of preview writes, each a whole rewrite: {}, + the same key into 10 KB in the bare box"),
                    "ms", 0.5, 0, 5, typeProgram(lines(100 * MB), Pos::End, 0, Key::Letter),
                    typeNaive(lines(100 * MB), Pos::End, 0, Key::Letter)});
    for (qint64 mb : {1, 10})
        rows.push_back({QStringLiteral("type 'a', end of one line of %1 MB, no-file").arg(mb),
                        floor + QStringLiteral(" (no ratio goal)"), "ms", 0, mb == 1 ? 30.0 : 100.0, 5,
                        typeProgram(oneLine(mb * MB), Pos::End, 0, Key::Letter),
                        typeFloor(oneLine(mb * MB), Pos::End, Key::Letter)});


    rows.push_back({QStringLiteral("HTML Essentials into 1 MB, no-file"), QStringLiteral("{}"), "ms", 1.3, 0, 9,
                    skeletonProgram(), skeletonFloor()});
    return rows;
}

} // namespace bench
