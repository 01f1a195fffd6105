// The Format and Insert menus' typing commands.
#include "editor/form1.h"

#include "insertion/keyqueue.h"
#include "insertion/snippets.h"

// The heading level is the only difference between these six. The text goes out as keystrokes
// through keys::SendKeys, not as a direct edit of txtNotepad.
void Form1::mnuHeading1_Click() { keys::SendKeys(snippets::headingKeys(1)); }
void Form1::mnuHeading2_Click() { keys::SendKeys(snippets::headingKeys(2)); }
void Form1::mnuHeading3_Click() { keys::SendKeys(snippets::headingKeys(3)); }
void Form1::mnuHeading4_Click() { keys::SendKeys(snippets::headingKeys(4)); }
void Form1::mnuHeading5_Click() { keys::SendKeys(snippets::headingKeys(5)); }
void Form1::mnuHeading6_Click() { keys::SendKeys(snippets::headingKeys(6)); }

void Form1::mnuInsertHTML_Click() { keys::SendKeys(snippets::skeletonKeys()); }

void Form1::mnuFormatFont_Click()
{
    // The dialog object is shared with the file commands and keeps its settings, so title and
    // flags are set anew before each showing.
    cdbOpenSave.DialogTitle = QStringLiteral("Fonts");
    cdbOpenSave.Flags = 0x103;
    // A cancel, whether reported as a result or as an error, types nothing.
    try {
        if (!cdbOpenSave.ShowFont())
            return;
        // The font fields are read only once ShowFont() has returned true, so a cancelled choice
        // never reaches the snippet.
        snippets::FontChoice font;
        font.name = cdbOpenSave.FontName;
        font.size = cdbOpenSave.FontSize;
        font.bold = cdbOpenSave.FontBold;
        font.italic = cdbOpenSave.FontItalic;
        font.strikethru = cdbOpenSave.FontStrikethru;
        font.underline = cdbOpenSave.FontUnderline;
        // QLocale() is constructed at each call and so follows the application's current default
        // locale.
        keys::SendKeys(snippets::fontTagKeys(font, QLocale()));
    } catch (const tk::TrappedError &) {
    }
}
