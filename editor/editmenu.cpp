// The Edit menu. Cut, Copy and Paste are the editor box's own Ctrl+X, Ctrl+C and Ctrl+V,
// typed through keystroke insertion; the program never touches the clipboard itself.
#include "editor/form1.h"

#include "box/notepadbox.h"
#include "insertion/keyqueue.h"

#include <QAction>

void Form1::mnuEdit_Click()
{
    // Opening the menu only ever enables Cut, Copy and Paste.
    if (txtNotepad->hasSelectedBytes()) {
        mnuEditCut->setEnabled(true);
        mnuEditCopy->setEnabled(true);
    }
    if (intCanPaste == 1)
        mnuEditPaste->setEnabled(true);
    mnuEditSelect->setEnabled(!txtNotepad->isEmpty());
}

void Form1::mnuEditCut_Click()
{
    if (keys::SendKeysOrSay(QStringLiteral("^X"), QStringLiteral("Cut")))
        intCanPaste = 1;
}

void Form1::mnuEditCopy_Click()
{
    if (keys::SendKeysOrSay(QStringLiteral("^C"), QStringLiteral("Copy")))
        intCanPaste = 1;
}

void Form1::mnuEditPaste_Click()
{
    if (!keys::SendKeysOrSay(QStringLiteral("^V"), QStringLiteral("Paste")))
        return;
    // Disabled now, before the paste keystroke reaches the editor.
    mnuEditCut->setEnabled(false);
    mnuEditCopy->setEnabled(false);
}

void Form1::mnuEditSelect_Click() { txtNotepad->selectEverything(); }
