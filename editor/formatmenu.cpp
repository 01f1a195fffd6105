// The Format and Insert menus' typing commands.
#include "editor/form1.h"

#include "insertion/keyqueue.h"
#include "insertion/snippets.h"

// Each command builds a key sequence from a snippet and hands it to keys::SendKeysOrSay with a
// phrase naming the insertion; none of them edits the box or the document directly. The heading
// commands differ only in the level they pass, while the font command first needs a choice from
// the dialog.
void Form1::mnuHeading1_Click() { keys::SendKeysOrSay(snippets::headingKeys(1), QStringLiteral("The heading")); }
void Form1::mnuHeading2_Click() { keys::SendKeysOrSay(snippets::headingKeys(2), QStringLiteral("The heading")); }
void Form1::mnuHeading3_Click() { keys::SendKeysOrSay(snippets::headingKeys(3), QStringLiteral("The heading")); }
void Form1::mnuHeading4_Click() { keys::SendKeysOrSay(snippets::headingKeys(4), QStringLiteral("The heading")); }
void Form1::mnuHeading5_Click() { keys::SendKeysOrSay(snippets::headingKeys(5), QStringLiteral("The heading")); }
void Form1::mnuHeading6_Click() { keys::SendKeysOrSay(snippets::headingKeys(6), QStringLiteral("The heading")); }

void Form1::mnuInsertHTML_Click() { keys::SendKeysOrSay(snippets::skeletonKeys(), QStringLiteral("The page skeleton")); }

void Form1::mnuFormatFont_Click()
{
    // The dialog is shared and keeps what was last set, so the title and flags are set on every
    // call, before ShowFont.
    cdbOpenSave.DialogTitle = QStringLiteral("Fonts");
    cdbOpenSave.Flags = 0x103;
    // A cancel, whether reported as a result or as an error, types nothing.
    try {
        if (!cdbOpenSave.ShowFont())
            return;
        // Reached only after an accepted choice, so the fields read here belong to this showing.
        snippets::FontChoice font;
        font.name = cdbOpenSave.FontName;
        font.size = cdbOpenSave.FontSize;
        font.bold = cdbOpenSave.FontBold;
        font.italic = cdbOpenSave.FontItalic;
        font.strikethru = cdbOpenSave.FontStrikethru;
        font.underline = cdbOpenSave.FontUnderline;
        keys::SendKeysOrSay(snippets::fontTagKeys(font, QLocale()), QStringLiteral("The font tag"));
    } catch (const tk::TrappedError &) {
    }
}
