// Colouring and the HTML check: each against the same case without it, and a check against its engine alone.
#include "bench/cases.h"
#include "box/notepadbox.h"
#include "colouring/htmlcolours.h"
#include "editor/form1.h"
#include "problems/htmlcheck.h"
#include "problems/pageproblems.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>

namespace bench {

// The HTML check of a page put into the box, from the end of the pause after the change
// (no pause here) to its marks shown and the box repainted.
Side checkProgram(QString path)
{
    return [=]() -> Sample {
        Form1 &f = editorFor({});
        auto data = std::make_shared<QByteArray>(slurp(path));
        return [&f, data] {
            HtmlCheck *check = f.txtNotepadCheck;
            // The page goes in and is painted and coloured with the check off; switched on,
            // the check starts as at the end of a pause.
            f.txtNotepadCheck->setEnabled(false);
            f.txtNotepad->setBytes(*data);
            g_loaded.clear();
            settleStyled(*f.txtNotepad);
            bool shown = false;
            const QMetaObject::Connection done = QObject::connect(check, &HtmlCheck::checked, [&shown] { shown = true; });
            check->setPause(0);
            QElapsedTimer t;
            t.start();
            f.txtNotepadCheck->setEnabled(true);
            // Sleeping until an event comes, as the program's own event loop does: the variant
            // with a time limit polls, and would take a core from the check's thread.
            QTimer limit;
            limit.setSingleShot(true);
            limit.start(300000);
            while (!shown && limit.isActive())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (!shown)
                throw Failure{QStringLiteral("no marks within 300 s")};
            PaintSeen paint(f.txtNotepad->viewport());
            f.txtNotepad->viewport()->update();
            waitPainted(paint, t);
            const double elapsed = ms(t);
            QObject::disconnect(done);
            check->setPause(500);
            if (check->marks().isEmpty())
                throw Failure{QStringLiteral("the check marked nothing")};
            return elapsed;
        };
    };
}

// The check's engine alone over the same bytes: the parse and the problems read off it, on
// the benchmark's own thread.
Side engineAlone(QString path)
{
    return [=]() -> Sample {
        auto data = std::make_shared<QByteArray>(slurp(path));
        return [data] {
            QElapsedTimer t;
            t.start();
            const pageproblems::Outcome outcome = pageproblems::check(data->constData(), data->size(), HtmlCheck::MostMarks);
            const double elapsed = ms(t);
            if (outcome.marks.isEmpty())
                throw Failure{QStringLiteral("the engine marked nothing")};
            return elapsed;
        };
    };
}

// Colouring and the HTML check.
std::vector<Row> checkRows()
{
    std::vector<Row> rows;
    // Colouring against the same case without it.
    const Configure coloured = [](Form1 &f) { f.txtNotepadColours->setEnabled(true); };
    const Configure plain = [](Form1 &f) { f.txtNotepadColours->setEnabled(false); };
    const QString without = QStringLiteral("the same without colouring");
    rows.push_back({QStringLiteral("open 100 MB, colouring"), without, "ms", 1.1, 0, 5,
                    openProgram(lines(100 * MB), coloured), openProgram(lines(100 * MB), plain)});
    for (Pos pos : {Pos::Middle, Pos::End})
        rows.push_back({QStringLiteral("type 'a', %1 of 10 MB, colouring").arg(posText(pos)), without, "ms", 1.1, 0, 9,
                        typeProgram(lines(10 * MB), pos, 0, Key::Letter, coloured),
                        typeProgram(lines(10 * MB), pos, 0, Key::Letter, plain)});
    rows.push_back({QStringLiteral("HTML Essentials into 1 MB, colouring"), without, "ms", 1.1, 0, 9,
                    skeletonProgram(coloured), skeletonProgram(plain)});
    rows.push_back({QStringLiteral("type 'a' at once after a jump to the end of 100 MB, colouring"), without, "ms",
                    1.1, 0, 5, typeAfterJump(lines(100 * MB), coloured), typeAfterJump(lines(100 * MB), plain)});

    // The HTML check: typing with it on against off, and a check against its engine alone.
    const Configure checked = [](Form1 &f) { f.txtNotepadCheck->setEnabled(true); };
    const Configure unchecked = [](Form1 &f) { f.txtNotepadCheck->setEnabled(false); };
    for (qint64 mb : {1, 10})
        rows.push_back({QStringLiteral("type 'a', end of %1 MB, HTML check").arg(mb),
                        QStringLiteral("the same without the check"), "ms", 1.1, 0, mb == 1 ? 15 : 9,
                        typeProgram(lines(mb * MB), Pos::End, 0, Key::Letter, checked),
                        typeProgram(lines(mb * MB), Pos::End, 0, Key::Letter, unchecked)});
    rows.push_back({QStringLiteral("HTML check of 1 MB, pause to marks shown"),
                    QStringLiteral("the check's engine alone over the same bytes"), "ms", 1.3, 0, 9,
                    checkProgram(makeDocument(lines(1 * MB))), engineAlone(makeDocument(lines(1 * MB)))});
    rows.push_back({QStringLiteral("HTML check of 1 MB with a problem a line, pause to marks shown"),
                    QStringLiteral("the check's engine alone over the same bytes"), "ms", 1.3, 0, 9,
                    checkProgram(makeProblemPage(1 * MB)), engineAlone(makeProblemPage(1 * MB))});
    return rows;
}

} // namespace bench
