// The benchmark's sides that more than one area measures, and each area's rows.
#pragma once

#include "bench/harness.h"

namespace bench {

// A key typed into a document in the editor, to the box repainted.
Side typeProgram(Doc doc, Pos pos, int hasFile, Key key, Configure configure = {});
// The floor of a key: the same key into 10 KB in the bare box, to its repaint (what a key
// costs a box where nothing else must be done for it),
// plus the least write of the preview file that the key's new text needs: the bytes from
// the key's place to the end (a flat file cannot grow anywhere but at its end), into the
// spare, exchanged with the preview file. An arrow changes no text and writes nothing.
Side typeFloor(Doc doc, Pos pos, Key key);
// A key typed at the end of a document just put into the box, before the lexer has
// caught up with the view.
Side typeAfterJump(Doc doc, Configure configure);
// HTML Essentials at the end of 1 MB in no-file mode, to the typing queue drained.
Side skeletonProgram(Configure configure = {});
// The Open command, from the dialog's acceptance to the box painted with the text.
Side openProgram(Doc doc, Configure configure = {});
// A program on the X display opening a document through its own File Open dialog, in a
// fresh run for each sample: from Enter in the dialog to the window at rest showing it.
// peer: "" for the program itself, else Geany or SciTE.
Side openingOnScreen(const QString &peer, Doc doc, int samples);
// The faster of Geany and SciTE at that: the peers that can type in a line of 10 MB.
Side bestPeerOpening(Doc doc, int samples);

std::vector<Row> typingRows();
std::vector<Row> fileRows();
std::vector<Row> searchRows();
std::vector<Row> checkRows();
std::vector<Row> startupRows();
std::vector<Row> screenRows();

// Set by the report for the child processes the start-up cases run.
int childMain(int argc, char **argv);

} // namespace bench
