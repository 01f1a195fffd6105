// Files and encodings: Open to the text shown, against the bare box and a peer widget, pages in other encodings, and Save.
#include "bench/cases.h"
#include "box/notepadbox.h"
#include "document/documentfile.h"
#include "editor/form1.h"

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <Qsci/qsciscintilla.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// The Open command, from the dialog's acceptance to the box painted with the text.
Side openProgram(Doc doc, Configure configure)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        Form1 &f = editorFor(configure);
        g_loaded.clear();
        // The box holds UTF-16's markup in half as many bytes.
        const qint64 least = QFileInfo(path).size() / (doc.encoding == DocEncoding::Utf16LE ? 2 : 1) - 1;
        return [&f, path, least] {
            f.txtNotepad->setBytes(QByteArray());
            // Scintilla keeps the widths of the pieces it measured across documents: opening
            // the same page again would find a long line's pieces measured, as no fresh
            // program does. Setting the cache's size empties it.
            f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETPOSITIONCACHE,
                                        f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETPOSITIONCACHE));
            f.intSaved = 1;
            settle(f.window());
            PaintSeen paint(f.txtNotepad->viewport());
            QElapsedTimer t;
            answerFileDialog(path, [&t] { t.start(); }, [&paint] { paint.seen = false; });
            f.mnuFileOpen_Click();
            if (!t.isValid() || f.caption() != path || f.txtNotepad->byteLength() < least)
                throw Failure{QStringLiteral("the program did not open %1").arg(path)};
            waitPainted(paint, t);
            return ms(t);
        };
    };
}

// Reading the file and filling the bare box, to the box painted.
Side openBare(Doc doc)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        QsciScintilla &box = bareBox();
        *g_note = g_bareSettings;
        return [&box, path] {
            fillBare(box, nullptr, 0);
            box.SendScintilla(QsciScintillaBase::SCI_SETPOSITIONCACHE,
                              box.SendScintilla(QsciScintillaBase::SCI_GETPOSITIONCACHE));
            settle(&box);
            QElapsedTimer t;
            t.start();
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0)
                throw Failure{QStringLiteral("cannot read %1").arg(path)};
            QByteArray buffer(st.st_size, Qt::Uninitialized);
            qint64 got = 0;
            while (got < st.st_size) {
                const ssize_t n = ::read(fd, buffer.data() + got, size_t(st.st_size - got));
                if (n <= 0)
                    break;
                got += n;
            }
            ::close(fd);
            PaintSeen paint(box.viewport());
            fillBare(box, buffer.constData(), got);
            waitPainted(paint, t);
            return ms(t);
        };
    };
}

// Scintilla's own way in for a large file (loadBare), shown in the bare box, painted.
Side openLoaderBare(Doc doc)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        QsciScintilla &box = bareBox();
        *g_note = g_bareSettings;
        return [&box, path] {
            emptyBare(box);
            settle(&box);
            QElapsedTimer t;
            t.start();
            loadBare(box, path);
            PaintSeen paint(box.viewport());
            waitPainted(paint, t);
            return ms(t);
        };
    };
}

// A peer widget: Qt's own plain text editor, reading the file and showing it.
Side openPlainTextEdit(Doc doc)
{
    return [=]() -> Sample {
        const QString path = makeDocument(doc);
        static QPlainTextEdit *peer = new QPlainTextEdit;
        peer->resize(editor().txtNotepad->size());
        activate(peer);
        return [path] {
            peer->clear();
            settle(peer);
            QElapsedTimer t;
            t.start();
            PaintSeen paint(peer->viewport());
            peer->setPlainText(QString::fromUtf8(slurp(path)));
            waitPainted(paint, t);
            return ms(t);
        };
    };
}

Side saveProgram()
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        loadIntoEditor(f, makeDocument(lines(100 * MB)));
        const QString target = QDir(g_work).filePath(QStringLiteral("saved.htm"));
        return [&f, target] {
            QString error;
            QElapsedTimer t;
            t.start();
            if (!documentfile::write(target, f.txtNotepad->characterPointer(), f.txtNotepad->byteLength(), &error))
                throw Failure{error};
            return ms(t);
        };
    };
}

Side saveBaseline()
{
    return [=]() -> Sample {
        auto data = std::make_shared<QByteArray>(slurp(makeDocument(lines(100 * MB))));
        const QString target = QDir(g_work).filePath(QStringLiteral("raw-saved.htm"));
        return [=] { return rawRewrite(*data, target, true); };
    };
}

// Opening and saving.
std::vector<Row> fileRows()
{
    std::vector<Row> rows;
    // Opening: the dialog's acceptance to the box painted with the text.
    rows.push_back({QStringLiteral("open 100 MB"), QStringLiteral("read + fill the bare box, undo off while filled, painted; settings: {}"),
                    "ms", 1.3, 0, 9, openProgram(lines(100 * MB)), openBare(lines(100 * MB))});
    // Against the least any program showing the text in this box must do: a document
    // sized ahead and fed as the file is read, as Scintilla's own programs open a file.
    rows.push_back({QStringLiteral("open 100 MB, vs the loader"),
                    QStringLiteral("Scintilla's loader fed as the file is read, shown in the bare box, painted; settings: {}"),
                    "ms", 1.1, 0, 9, openProgram(lines(100 * MB)), openLoaderBare(lines(100 * MB))});
    // A Windows-1252 page: the box holds it in UTF-8, the preview file in its own bytes.
    rows.push_back({QStringLiteral("open 100 MB Windows-1252"),
                    QStringLiteral("read + fill the bare box with the file's bytes, undo off while filled, painted; settings: {}"),
                    "ms", 1.3, 0, 9, openProgram(latinLines(100 * MB)), openBare(latinLines(100 * MB))});
    for (Pos pos : {Pos::Middle, Pos::End})
        for (int hasFile : {0, 1})
            rows.push_back({QStringLiteral("type 'a', %1 of 100 MB Windows-1252, %2").arg(posText(pos)).arg(hasFile ? "has-file" : "no-file"),
                            QStringLiteral("floor: the same key into 10 KB in the bare box + {}"), "ms", 1.3,
                            30, 5, typeProgram(latinLines(100 * MB), pos, hasFile, Key::Letter),
                            typeFloor(latinLines(100 * MB), pos, Key::Letter)});
    // The same for a page in Shift_JIS (a byte encoding of two bytes a letter, read with
    // ICU's table) and one in UTF-16LE, at the same goals.
    for (const auto &[doc, name] : {std::pair{shiftJisLines(100 * MB), QStringLiteral("Shift_JIS")},
                                    std::pair{utf16Lines(100 * MB), QStringLiteral("UTF-16LE")}}) {
        rows.push_back({QStringLiteral("open 100 MB %1").arg(name),
                        QStringLiteral("read + fill the bare box with the file's bytes, undo off while filled, painted; settings: {}"),
                        "ms", 1.3, 0, 9, openProgram(doc), openBare(doc)});
        for (Pos pos : {Pos::Middle, Pos::End})
            for (int hasFile : {0, 1})
                rows.push_back({QStringLiteral("type 'a', %1 of 100 MB %2, %3").arg(posText(pos), name).arg(hasFile ? "has-file" : "no-file"),
                                QStringLiteral("floor: the same key into 10 KB in the bare box + {}"), "ms", 1.3,
                                30, 5, typeProgram(doc, pos, hasFile, Key::Letter), typeFloor(doc, pos, Key::Letter)});
    }
    rows.push_back({QStringLiteral("open 100 MB, peer"), QStringLiteral("Qt's QPlainTextEdit reading and showing the file"),
                    "ms", 0.2, 0, 3, openProgram(lines(100 * MB)), openPlainTextEdit(lines(100 * MB))});
    // The box lays out and measures the whole line before its first paint; the peers that
    // can type in such a line at all do the same, and are its goal.
    rows.push_back({QStringLiteral("open one line of 10 MB"),
                    QStringLiteral("the faster peer opening it on screen, through its File Open dialog: {}"), "ms", 1.0,
                    0, 3, openProgram(oneLine(10 * MB)), bestPeerOpening(oneLine(10 * MB), 3), false});
    // The box lays out a whole line at once: Open takes no line longer than this one.
    rows.push_back({QStringLiteral("open one line of %1 MB, the longest taken").arg(documentfile::MaxLineBytes / MB),
                    QStringLiteral("the program opening as many bytes of ordinary lines (no ratio goal)"), "ms", 0,
                    10000, 1, openProgram(oneLine(documentfile::MaxLineBytes)),
                    openProgram(lines(documentfile::MaxLineBytes)), false});


    rows.push_back({QStringLiteral("save 100 MB"), QStringLiteral("write + fsync + rename of the same bytes"), "ms",
                    1.3, 0, 7, saveProgram(), saveBaseline()});
    return rows;
}

} // namespace bench
