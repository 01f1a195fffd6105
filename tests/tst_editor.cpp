// The editor window: layout and starting state, the editor box's bytes, events and colours.
#include "testsupport.h"

#include "toolkit/toolbar.h"
#include "colouring/htmlcolours.h"
#include "colouring/htmllexer.h"
#include "editor/toolbarpictures.h"
#include "preview/previewfile.h"

#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>

#include <QAccessible>
#include <QClipboard>
#include <QPushButton>
#include <QStyleFactory>
#include <QToolButton>

using namespace testsupport;

// Qt Test runs the private slots as test functions. Before a slot that has a namesake ending in
// _data, it calls that one to fill a table, then runs the slot once for each row, and QFETCH reads
// the row's columns. The column names and types in the two must therefore agree. The tests reach
// the window through form1() and the styles through the helpers styleAt, styleColour and colourise
// below.
class TestEditor : public EditorSuite
{
    Q_OBJECT
private Q_SLOTS:
    void layoutMatchesDesign();
    void menusInOrder();
    void startingEnabledStates();
    void itemsWithoutEffect();
    void toolbarButtons();
    void bytesRoundTrip_data();
    void bytesRoundTrip();
    void keyPressApplyChangeOrder();
    void keysWithoutCharacterRaiseNoKeyPress_data();
    void keysWithoutCharacterRaiseNoKeyPress();
    void wholeTextReplacementRaisesOneChange();
    void enterUsesTheDocumentsLineEnd_data();
    void enterUsesTheDocumentsLineEnd();
    void contextMenuEditsRaiseChange_data();
    void contextMenuEditsRaiseChange();
    void accessibleTextAnswersForTheBox();
    void accessibleEditsAreEdits();
    void syntaxStyles_data();
    void syntaxStyles();
    void syntaxColoursReadOnThePaper_data();
    void syntaxColoursReadOnThePaper();
    void longRunsShowInShortPieces_data();
    void longRunsShowInShortPieces();
    void typingARuleColoursIt();
    void rulesOfALongStyleBlockInView();
    void rulesInAScrolledView_data();
    void rulesInAScrolledView();
    void largeDocumentIsStyledWhileIdle();
    void viewAboveAJumpIsStyled_data();
    void viewAboveAJumpIsStyled();
    void editBelowTheViewLeavesNothingToCatchUp();
    void paletteChangeRecoloursTheOpenWindow();
    void colouringIsDisplayOnly();
    void typedMarkupIsColoured_data();
    void typedMarkupIsColoured();
    void openedPageIsColoured();
};

namespace {

using Sci = QsciScintillaBase;

// QStyleFactory::create hands ownership to the caller, so the style object is deleted on return.
// The palette is returned by value and outlives it.
QPalette lightPalette()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

// A dark desktop theme: light text on dark paper.
QPalette darkPalette()
{
    // setColor without a colour group sets the role for the active, inactive and disabled groups
    // alike, so the colours hold whether or not the window has the focus.
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    p.setColor(QPalette::Text, QColor(225, 225, 225));
    p.setColor(QPalette::Button, QColor(55, 55, 58));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(38, 79, 120));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(90, 160, 255));
    p.setColor(QPalette::LinkVisited, QColor(190, 130, 255));
    return p;
}

// Styles the whole text now, as the idle styling would by and by, and paints the view,
// where the rules of <style> blocks are styled.
void colourise(NotepadBox *box)
{
    // Positions 0 to -1 mean the whole text. The order matters: styling comes first, and the
    // repaint then works on styled text. repaint() paints before it returns, where update() would
    // only queue a paint, so a caller can read styles on its next line.
    box->SendScintilla(Sci::SCI_COLOURISE, 0L, -1L);
    box->viewport()->repaint();
}

// The lexer's style at a position: a long run of a style shows partly in an alias of it
// (see HtmlColours::AliasBit), which looks the same and stands for the same markup.
int styleAt(NotepadBox *box, qint64 position)
{
    // The mask keeps the low byte, so the number is within 0 to 255 before an alias is turned back
    // into its base style. A test that must tell an alias from its base reads SCI_GETSTYLEAT
    // directly, as longRunsShowInShortPieces does.
    return HtmlColours::baseStyle(int(box->SendScintilla(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(position)) & 0xff));
}

// Asks Scintilla for a colour and unpacks it. Scintilla keeps red in the lowest byte and blue in
// the third: the dark palette's Base, QColor(30, 30, 32), comes back as 0x201E1E, which gives red
// 0x1E, green 0x1E and blue 0x20. The message chooses which colour is read, such as a style's text
// or paper.
QColor styleColour(NotepadBox *box, int message, int style)
{
    const long bgr = box->SendScintilla(message, static_cast<unsigned long>(style));
    return QColor(int(bgr & 0xff), int((bgr >> 8) & 0xff), int((bgr >> 16) & 0xff));
}

// Puts a palette on the whole program, as a desktop switching its theme does.
struct ProgramPalette
{
    // Held as a local variable, so the palette lasts as long as the test function's scope.
    explicit ProgramPalette(const QPalette &p) { QApplication::setPalette(p); }
    // Runs also when a failed QCOMPARE returns early from the test, so a dark palette does not
    // leak into the next one. It sets the light palette, not whichever palette was in force
    // before.
    ~ProgramPalette() { QApplication::setPalette(lightPalette()); }
};

} // namespace

// Compares the window with fixed pixel positions, which hold only at 96 dpi; that is why the
// resolution is checked before anything else.
void TestEditor::layoutMatchesDesign()
{
    Form1 &f = form1();
    // The design's twips are pixels at 96 dpi, 15 twips to a pixel.
    QCOMPARE(f.window()->logicalDpiX(), 96);
    // The box's 609 pixels are 9135 twips. The toolbar fills rows 0 to 38 and the box starts at
    // row 40; it ends above row 313, and the button starts at row 320.
    QCOMPARE(f.txtNotepad->geometry(), QRect(0, 40, 609, 273));
    QCOMPARE(f.cmd1->geometry(), QRect(248, 320, 97, 33));
    QCOMPARE(f.cmd1->text(), QStringLiteral("Preview "));
    QCOMPARE(f.window()->client()->size(), QSize(626, 358));
    QCOMPARE(f.Toolbar1->geometry(), QRect(0, 0, 626, 39));
    QCOMPARE(f.txtNotepad->font().family(), QStringLiteral("Times New Roman"));
    QCOMPARE(f.txtNotepad->font().pointSize(), 12);
    QCOMPARE(f.txtNotepad->wrapMode(), QsciScintilla::WrapNone);

    // Resizing moves nothing but the toolbar's width.
    f.window()->resize(900, 600);
    // The toolbar gets its new width through the event loop, so this waits for it. It has to come
    // before the two checks below: they expect unchanged geometry and would pass at once if the
    // resize had not been handled yet.
    QTRY_COMPARE(f.Toolbar1->width(), f.window()->client()->width());
    QCOMPARE(f.txtNotepad->geometry(), QRect(0, 40, 609, 273));
    QCOMPARE(f.cmd1->geometry(), QRect(248, 320, 97, 33));

    // Tab order: editor box, Preview button, toolbar.
    QCOMPARE(nextTabStop(f.txtNotepad), static_cast<QWidget *>(f.cmd1));
}

// Captions are compared character by character, with the & that marks the access key and with
// trailing spaces, as in "S&elect All ".
void TestEditor::menusInOrder()
{
    // Turns a menu into a list of strings in display order. A separator has no caption worth
    // comparing and becomes "-"; a submenu shows up in its parent's list under its own title, as
    // "&Heading" does in the Format menu.
    auto captions = [](QMenu *menu) {
        QStringList out;
        for (QAction *a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    Form1 &f = form1();
    QStringList bar;
    for (QAction *a : f.window()->menuBar()->actions())
        bar << a->text();
    QCOMPARE(bar, (QStringList{"&File", "&Edit", "&Format", "Inse&rt"}));
    QCOMPARE(captions(f.mnuFile),
             (QStringList{"&New", "&Open", "&Close", "-", "&Save", "Save &As", "-", "HTML &Wizard", "&Exit"}));
    QCOMPARE(captions(f.mnuEdit), (QStringList{"&Cut", "C&opy", "&Paste", "-", "S&elect All "}));
    QCOMPARE(captions(f.mnuFormat), (QStringList{"&Font", "Body And Title", "-", "&Heading", "Sc&ript"}));
    QCOMPARE(captions(f.mnuFormatHeading), (QStringList{"&1", "&2", "&3", "&4", "&5", "&6"}));
    QCOMPARE(captions(f.mnuFormatScript), (QStringList{"&Insert JavaScript"}));
    QCOMPARE(captions(f.mnuInsert), (QStringList{"Link", "&HTML Essentials"}));
    // Editing keys have to reach the editor box itself: keyPressApplyChangeOrder expects Ctrl+C to
    // arrive there as KeyPress 3. A shortcut on a menu item could take the key first.
    for (QMenu *m : {f.mnuFile, f.mnuEdit, f.mnuFormat, f.mnuFormatHeading, f.mnuInsert})
        for (QAction *a : m->actions())
            QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
}

// Looks at the window before any input: an empty text, the focus in the editor box, and the
// commands that need a document or a selection disabled.
void TestEditor::startingEnabledStates()
{
    Form1 &f = form1();
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    QVERIFY(f.txtNotepad->isEmpty());
    QCOMPARE(QApplication::focusWidget(), f.txtNotepad);
    // Close, Save, Save As, Cut, Copy and Paste start disabled and the other listed items enabled.
    // An item's caption is the failure message in the loop below, so a failing row can be told
    // from the rest.
    struct { QAction *item; bool enabled; } table[] = {
        {f.mnuFileNew, true},     {f.mnuFileOpen, true},  {f.mnuFileClose, false}, {f.mnuFileSave, false},
        {f.mnuFileSaveAs, false}, {f.mnuFileWiz, true},   {f.mnuFileExit, true},   {f.mnuEditCut, false},
        {f.mnuEditCopy, false},   {f.mnuEditPaste, false}, {f.mnuEditSelect, true}, {f.mnuFormatFont, true},
        {f.mnuFormatJava, true},  {f.mnuInsertLink, true}, {f.mnuInsertHTML, true},
    };
    for (const auto &row : table)
        QVERIFY2(row.item->isEnabled() == row.enabled, qPrintable(row.item->text()));
    // Buttons() counts from 1: New, Open, Save. The third is disabled together with the menu's
    // Save item.
    QVERIFY(f.Toolbar1->Buttons(1)->Enabled());
    QVERIFY(f.Toolbar1->Buttons(2)->Enabled());
    QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());
    QCOMPARE(f.cdbOpenSave.Filter, QStringLiteral("*.htm; *.html"));
    QCOMPARE(f.cdbOpenSave.Flags, 0);
    QVERIFY(!f.cdbOpenSave.CancelError);
    QCOMPARE(f.cdbOpenSave.FontSize, 8.0f);
}

// Triggers two menu items that must leave everything as it is: text, title, the form's state
// variables and the window itself.
void TestEditor::itemsWithoutEffect()
{
    Form1 &f = form1();
    // One typed character first, so that there is an unsaved document which an unwanted New, Close
    // or message box would affect.
    typeIntoEditor(QStringLiteral("x"));
    const QByteArray text = editorBytes();
    const QString title = f.caption();
    // make_tuple copies the values, so this is a snapshot. std::tie would keep references to the
    // members, and the comparison further down would then compare the members with themselves.
    const auto state = std::make_tuple(f.intOpened, f.intAsked, f.intAfterSave, f.intSaved, f.intHasFile,
                                       f.intCanPaste, f.strFilePath);
    f.mnuFormatJava->trigger();
    f.mnuFileWiz->trigger();
    // Lets anything that the two items may have queued happen before the state is compared.
    QCoreApplication::processEvents();
    QVERIFY(f.isLoaded());
    QVERIFY(f.mnuFileWiz->isEnabled());
    QCOMPARE(editorBytes(), text);
    QCOMPARE(f.caption(), title);
    QVERIFY(state == std::make_tuple(f.intOpened, f.intAsked, f.intAfterSave, f.intSaved, f.intHasFile,
                                     f.intCanPaste, f.strFilePath));
    QVERIFY(modals().seen().isEmpty());
}

// Checks the three buttons for position, key, tooltip and picture. They show no text, so the
// tooltip is the one place where their wording appears.
void TestEditor::toolbarButtons()
{
    tk::Toolbar *bar = form1().Toolbar1;
    QCOMPARE(bar->count(), 3);
    const QStringList keys{"New", "Open", "Save"};
    const QStringList tips{"New HTML File", "Open HTML File ", "Save Changes"};
    // Buttons are numbered from 1 and the lists from 0, hence i - 1: button 2 has the key "Open"
    // and the tooltip "Open HTML File ", trailing space included.
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(bar->Buttons(i)->Index, i);
        QCOMPARE(bar->Buttons(i)->Key, keys[i - 1]);
        QCOMPARE(bar->Buttons(i)->action->toolTip(), tips[i - 1]);
        QVERIFY(bar->Buttons(i)->action->text().isEmpty());
        // QIcon may hand back a smaller pixmap than the size asked for, so the picture's size is
        // checked as well as a pixel of it.
        const QImage picture = bar->Buttons(i)->action->icon().pixmap(QSize(22, 27)).toImage();
        QCOMPARE(picture.size(), QSize(toolbarpictures::Width, toolbarpictures::Height));
        // Drawn on light grey, inside the raised edge.
        QCOMPARE(picture.pixelColor(2, 2), QColor(198, 198, 198));
    }
    QCOMPARE(bar->iconSize(), QSize(22, 27));
}

// Texts that a conversion to QString and back, or a tidying of line ends, would alter. The test
// expects every byte to come back.
void TestEditor::bytesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("CR LF") << QByteArray("<p>\r\n</p>\r\n");
    QTest::newRow("lone LF") << QByteArray("<p>\n</p>\n");
    QTest::newRow("lone CR") << QByteArray("<p>\r</p>\r");
    // Holds CR LF, a lone LF and a lone CR, and ends in LF CR, which is two line ends and not a
    // pair.
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd\n\r");
    // 0xE9 starts a three-byte character that never follows, 0xFF and 0xFE do not occur in UTF-8
    // at all, and 0xC3 needs a continuation byte where "(" stands. Decoding would put replacement
    // characters in their place.
    QTest::newRow("invalid UTF-8") << QByteArray("caf\xe9 \xff\xfe \xc3(");
    // The length is given because QByteArray would otherwise stop at the first NUL. The literal
    // has six characters, so 7 takes in its terminator too and the text also ends in a NUL.
    QTest::newRow("NUL") << QByteArray("a\0b\0\0c", 7);
    // Characters of two, three and four bytes with a space: four characters in ten bytes.
    QTest::newRow("UTF-8") << QByteArray("\xc3\xa9\xe4\xb8\xad \xf0\x9f\x98\x80");
    QTest::newRow("empty") << QByteArray();
}

// Writes the bytes into the box and reads them back. byteLength() has to count bytes and not
// characters: 10 for the UTF-8 row, 7 for the NUL row.
void TestEditor::bytesRoundTrip()
{
    QFETCH(QByteArray, bytes);
    setEditorBytes(bytes);
    QCOMPARE(editorBytes(), bytes);
    QCOMPARE(form1().txtNotepad->byteLength(), qint64(bytes.size()));
}

// Records the events together with the text at that moment, which shows the order: KeyPress comes
// while the text is still the old one, then the edit is made, then Change comes with the new text.
void TestEditor::keyPressApplyChangeOrder()
{
    NotepadBox *box = form1().txtNotepad;
    QObject listener; // ends the connections with the test
    QStringList events;
    // KeyPress passes the character code by reference; this listener only reads it, so the keys
    // keep their meaning.
    connect(box, &NotepadBox::KeyPress, &listener,
            [&](int &k) { events << QStringLiteral("KeyPress %1 [%2]").arg(k).arg(QString::fromUtf8(box->bytes())); });
    connect(box, &NotepadBox::Change, &listener,
            [&] { events << QStringLiteral("Change [%1]").arg(QString::fromUtf8(box->bytes())); });
    typeText(box, QStringLiteral("ab"));
    // Gives Ctrl+C something to copy. It raises KeyPress 3, its control code, but no Change.
    box->selectEverything();
    pressKey(box, Qt::Key_C, Qt::ControlModifier); // copies: no change
    // End raises neither event, so it leaves no entry in the list. It is needed to drop the
    // selection: Return would otherwise replace "ab" and not add a line end after it.
    pressKey(box, Qt::Key_End);
    pressKey(box, Qt::Key_Return);
    // 97 and 98 are "a" and "b", 13 is Return. The line end is CR LF because the document has none
    // yet that could say otherwise.
    QCOMPARE(events, (QStringList{"KeyPress 97 []", "Change [a]", "KeyPress 98 [a]", "Change [ab]",
                                  "KeyPress 3 [ab]", "KeyPress 13 [ab]", "Change [ab\r\n]"}));
}

// Keys that stand for no character. Delete still edits the text, so it is the one row that expects
// a Change.
void TestEditor::keysWithoutCharacterRaiseNoKeyPress_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("changes");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << true;
    QTest::newRow("Left") << int(Qt::Key_Left) << false;
    QTest::newRow("Down") << int(Qt::Key_Down) << false;
    QTest::newRow("Home") << int(Qt::Key_Home) << false;
}

void TestEditor::keysWithoutCharacterRaiseNoKeyPress()
{
    QFETCH(int, key);
    QFETCH(bool, changes);
    NotepadBox *box = form1().txtNotepad;
    setEditorBytes("abc");
    // Between "a" and "b", so that Delete has a character after the caret and Left and Home have
    // room to move. Down has no second line to go to.
    box->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1L);
    QObject listener;
    int keyPresses = 0, changeCount = 0;
    connect(box, &NotepadBox::KeyPress, &listener, [&](int &) { ++keyPresses; });
    connect(box, &NotepadBox::Change, &listener, [&] { ++changeCount; });
    pressKey(box, Qt::Key(key));
    QCOMPARE(keyPresses, 0);
    QCOMPARE(changeCount, changes ? 1 : 0);
}

// Putting in a whole new text may take a removal and an insertion, but listeners must hear of it
// once: 2 after the first two calls, 3 after the text is emptied, and still 3 when an empty text
// replaces an empty one.
void TestEditor::wholeTextReplacementRaisesOneChange()
{
    NotepadBox *box = form1().txtNotepad;
    QObject listener;
    int changes = 0;
    connect(box, &NotepadBox::Change, &listener, [&] { ++changes; });
    box->setBytes("first");
    box->setBytes("second, replacing the first");
    QCOMPARE(changes, 2);
    box->setBytes(QByteArray());
    box->setBytes(QByteArray()); // already empty: nothing changes
    QCOMPARE(changes, 3);
    // Undo does not bring back a replaced document.
    pressKey(box, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(box->isEmpty());
}

// The line end in the document decides what Return inserts. A document without one, empty or of a
// single line, gets CR LF.
void TestEditor::enterUsesTheDocumentsLineEnd_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("afterEnter");
    QTest::newRow("new document") << QByteArray() << QByteArray("\r\n");
    QTest::newRow("LF file") << QByteArray("a\nb") << QByteArray("a\nb\n");
    QTest::newRow("CR file") << QByteArray("a\rb") << QByteArray("a\rb\r");
    QTest::newRow("CR LF file") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("one line") << QByteArray("ab") << QByteArray("ab\r\n");
}

void TestEditor::enterUsesTheDocumentsLineEnd()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, afterEnter);
    NotepadBox *box = form1().txtNotepad;
    // Choosing the line end is a step of its own, made from the same bytes that setBytes then puts
    // into the box. Both calls are needed to stand for an opened file.
    box->adoptLineEndOf(document.constData(), document.size());
    box->setBytes(document);
    // After setBytes the caret is at the start, as accessibleTextAnswersForTheBox checks; without
    // this step the line end would land in front of the text.
    box->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    pressKey(box, Qt::Key_Return);
    QCOMPARE(box->bytes(), afterEnter);
}

// Each row gives the menu item, the text before, whether all of it is selected, and the text
// after. A paste without a selection goes where the right click put the caret, before the first
// character: "ab" becomes "XYab".
void TestEditor::contextMenuEditsRaiseChange_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("Paste at the click") << "Paste" << QByteArray("ab") << false << QByteArray("XYab");
    QTest::newRow("Paste over a selection") << "Paste" << QByteArray("ab") << true << QByteArray("XY");
    QTest::newRow("Cut") << "Cut" << QByteArray("abc") << true << QByteArray();
    QTest::newRow("Delete") << "Delete" << QByteArray("abc") << true << QByteArray();
    QTest::newRow("Undo") << "Undo" << QByteArray("abc") << false << QByteArray("ab");
}

// Edits chosen from the editor box's own right-click menu are edits like any other: the
// preview file follows them and the document counts as changed.
void TestEditor::contextMenuEditsRaiseChange()
{
    QFETCH(QString, item);
    QFETCH(QByteArray, before);
    QFETCH(bool, selectAll);
    QFETCH(QByteArray, after);
    Form1 &f = form1();
    NotepadBox *box = f.txtNotepad;
    // The last character typed, so that Undo has one keystroke to undo.
    box->setBytes(before.chopped(1));
    box->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    // For the Undo row, "ab" is set as the document and "c" is typed, so one undo step leads from
    // "abc" back to "ab". setBytes itself cannot be undone.
    typeIntoEditor(QString::fromLatin1(before.right(1)));
    QCOMPARE(box->bytes(), before);
    if (selectAll)
        box->selectEverything();
    // Set before the menu opens, because the item must already be enabled when it is looked up;
    // the same "XY" is what the Paste rows expect to find in the text.
    QGuiApplication::clipboard()->setText(QStringLiteral("XY"));
    f.intSaved = 1; // as after a Save: only an edit makes it unsaved again

    QObject listener;
    // Counting starts here, after the text has been prepared, so the changes made by setBytes and
    // by typing are left out.
    int changes = 0;
    connect(box, &NotepadBox::Change, &listener, [&] { ++changes; });
    // On the text's first character, which a selection covers.
    const int x = int(box->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 0L));
    const int y = int(box->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, 0L));
    // The offset moves the click from the character's top left corner to inside it. Where
    // everything is selected the click then falls on the selection, which has to survive it for
    // Cut and Delete to work.
    clickOn(box->viewport(), Qt::RightButton, QPoint(x + 3, y + 5));
    // The menu opens through the event loop, so the test waits until the active popup is a QMenu
    // before it takes the pointer.
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QAction *action = nullptr;
    // Captions may hold an & for the access key, which is removed before comparing. text() returns
    // a copy, so the menu itself is not altered.
    for (QAction *a : menu->actions())
        if (a->text().remove(QLatin1Char('&')) == item)
            action = a;
    QVERIFY2(action && action->isEnabled(), qPrintable(item));
    // A real click in the middle of the item, sent to the menu's own window, so that the menu
    // closes and triggers the item as it does for a user.
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    QTRY_COMPARE(box->bytes(), after);
    // First wait for one Change, then let pending events run and compare again: a second Change
    // that arrives late would show up on the second look.
    QTRY_COMPARE(changes, 1);
    QCoreApplication::processEvents();
    QCOMPARE(changes, 1); // once, after the whole edit
    // The preview file holds the text and a CR LF after it: "XYab\r\n" for the first row, and just
    // "\r\n" when the edit emptied the box.
    QCOMPARE(readFile(previewfile::path()), after + "\r\n");
    // The cast gives both sides the same type, which QCOMPARE needs; a plain 0 is an int.
    QCOMPARE(f.intSaved, qint16(0));

    // New now asks before throwing the edit away, unless the edit emptied the text.
    if (!after.isEmpty())
        modals().answer(QMessageBox::Cancel);
    // The answer has to be in place before this call, which may open the message box. Cancel keeps
    // the document, so the text compared at the end is the edited one whether or not the question
    // came up.
    f.mnuFileNew_Click();
    QTRY_VERIFY(modals().done());
    QCOMPARE(modals().seen().size(), after.isEmpty() ? 0 : 1);
    QCOMPARE(box->bytes(), after);
}

// Accessibility clients count in UTF-16 units while Scintilla counts bytes, so offsets have to be
// converted both ways. The sample text makes the two differ: "<b>" is at offset 9 but at byte 12,
// because the accented letter takes one unit and two bytes, and the emoji two units and four
// bytes.
void TestEditor::accessibleTextAnswersForTheBox()
{
    NotepadBox *box = form1().txtNotepad;
    // Qt keeps the interface in its own cache, so the test does not delete it.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(box);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().multiLine && iface->state().editable);
    QAccessibleTextInterface *t = iface->textInterface();
    QVERIFY(t);
    // Offsets count UTF-16 units: the emoji is two of them.
    const QString text = QStringLiteral("caf\u00e9\r\n\U0001F600 <b>x</b>\r\nend");
    const QByteArray bytes = text.toUtf8();
    box->setBytes(bytes);
    // 22 units, although the text is 25 bytes long.
    QCOMPARE(t->characterCount(), int(text.size()));
    QCOMPARE(t->text(0, int(text.size())), text);
    QCOMPARE(t->text(6, 8), QStringLiteral("\U0001F600"));
    QCOMPARE(t->text(9, 12), QStringLiteral("<b>"));
    QCOMPARE(t->cursorPosition(), 0);
    // The caret as the user moves it, and as the client sets it.
    QWindow *window = form1().window()->windowHandle();
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(t->cursorPosition(), int(text.size()));
    // Scintilla is given byte 12 and the interface has to answer 9. The other way round, setting
    // the cursor to offset 12 has to put Scintilla's caret at byte 15, on the "x".
    box->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(bytes.indexOf("<b>")));
    QCOMPARE(t->cursorPosition(), int(text.indexOf(QStringLiteral("<b>"))));
    t->setCursorPosition(int(text.indexOf(QLatin1Char('x'))));
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), long(bytes.indexOf('x')));
    int start = -1, end = -1;
    // A line includes its line end, so the second line runs from offset 6 to 19, where "end"
    // starts.
    QCOMPARE(t->textAtOffset(int(text.indexOf(QLatin1Char('x'))), QAccessible::LineBoundary, &start, &end),
             QStringLiteral("\U0001F600 <b>x</b>\r\n"));
    QCOMPARE(start, 6);
    QCOMPARE(end, int(text.indexOf(QStringLiteral("end"))));
    // Offset 7 is the second half of the emoji's surrogate pair. No character starts there, so the
    // answer is empty; offset 6 gives the whole emoji and an end of 8.
    QCOMPARE(t->textAtOffset(7, QAccessible::CharBoundary, &start, &end), QString());
    QCOMPARE(t->textAtOffset(6, QAccessible::CharBoundary, &start, &end), QStringLiteral("\U0001F600"));
    QCOMPARE(end, 8);
    // The word before "end" is the "b" of the closing tag; the ">" and the line end between them
    // are passed over.
    QCOMPARE(t->textBeforeOffset(int(text.indexOf(QStringLiteral("end"))), QAccessible::WordBoundary, &start, &end),
             QStringLiteral("b"));
    QCOMPARE(t->textAfterOffset(0, QAccessible::LineBoundary, &start, &end), QStringLiteral("\U0001F600 <b>x</b>\r\n"));
    // Units 1 to 4 are bytes 1 to 5, since the accented letter at the end takes two bytes. The
    // first argument is the number of the selection, and there is just one, number 0.
    t->setSelection(0, 1, 4);
    QCOMPARE(box->selectedText(), QStringLiteral("af\u00e9"));
    QCOMPARE(t->selectionCount(), 1);
    t->selection(0, &start, &end);
    QCOMPARE(start, 1);
    QCOMPARE(end, 4);
}

// An edit made through the accessibility interface must raise Change like typing does, once for
// each call.
void TestEditor::accessibleEditsAreEdits()
{
    NotepadBox *box = form1().txtNotepad;
    box->setBytes("<p></p>");
    QObject listener;
    int changes = 0;
    connect(box, &NotepadBox::Change, &listener, [&] { ++changes; });
    QAccessibleEditableTextInterface *e = QAccessible::queryAccessibleInterface(box)->editableTextInterface();
    QVERIFY(e);
    // Offset 3 is just after "<p>". The accented letter arrives as one UTF-16 unit and is stored
    // as two bytes.
    e->insertText(3, QStringLiteral("caf\u00e9"));
    QCOMPARE(box->bytes(), QByteArray("<p>caf\xc3\xa9</p>"));
    // Units 3 to 7 cover the four letters, which are five bytes. Taken as byte positions, the
    // range would end in the middle of the accented letter.
    e->replaceText(3, 7, QStringLiteral("tea"));
    QCOMPARE(box->bytes(), QByteArray("<p>tea</p>"));
    e->deleteText(0, 3);
    QCOMPARE(box->bytes(), QByteArray("tea</p>"));
    // Three edits, three changes: the replacement counts once although it both removes and inserts
    // text.
    QCOMPARE(changes, 3);
}

void TestEditor::syntaxStyles_data()
{
    QTest::addColumn<QByteArray>("document");
    // The test looks at the first occurrence in the document, so the text must be long enough to
    // find the right place: "x<" for the text after a style= attribute, for instance, and "1)" for
    // the number in the handler.
    QTest::addColumn<QByteArray>("at"); // the style of the first byte of this text
    QTest::addColumn<int>("style");
    // CSS styles are numbered as in QsciLexerCSS with this base added, which keeps them apart from
    // the HTML lexer's numbers.
    constexpr int css = HtmlColours::CssStyleBase;
    // One page with many kinds of markup, shared by the rows below. Its tags, style block and
    // script follow one another, so a block that did not end where it should would also give wrong
    // styles to the rows after it.
    const QByteArray page = "<!DOCTYPE html>\r\n<!-- menu -->\r\n<BODY BACKGROUND=\"sky.gif\" zork=1>\r\n"
                            "<p class=note>Fish &amp; chips</p><blink2>\r\n"
                            "<style>\r\nh1 { color: red; }\r\n</style>\r\n"
                            "<script>var n = \"x\";</script>after\r\n";
    QTest::newRow("doctype") << page << QByteArray("DOCTYPE") << int(QsciLexerHTML::SGMLCommand);
    QTest::newRow("comment") << page << QByteArray("menu") << int(QsciLexerHTML::HTMLComment);
    QTest::newRow("upper-case tag") << page << QByteArray("BODY") << int(QsciLexerHTML::Tag);
    QTest::newRow("upper-case attribute") << page << QByteArray("BACKGROUND") << int(QsciLexerHTML::Attribute);
    QTest::newRow("quoted value") << page << QByteArray("\"sky") << int(QsciLexerHTML::HTMLDoubleQuotedString);
    QTest::newRow("unknown attribute") << page << QByteArray("zork") << int(QsciLexerHTML::UnknownAttribute);
    QTest::newRow("tag name") << page << QByteArray("p class") << int(QsciLexerHTML::Tag);
    QTest::newRow("unquoted value") << page << QByteArray("note") << int(QsciLexerHTML::HTMLValue);
    QTest::newRow("entity") << page << QByteArray("&amp;") << int(QsciLexerHTML::Entity);
    QTest::newRow("text") << page << QByteArray("chips") << int(QsciLexerHTML::Default);
    QTest::newRow("unknown tag") << page << QByteArray("blink2") << int(QsciLexerHTML::UnknownTag);
    QTest::newRow("style tag") << page << QByteArray("style>") << int(QsciLexerHTML::Tag);
    QTest::newRow("CSS selector") << page << QByteArray("h1") << css + QsciLexerCSS::Tag;
    QTest::newRow("CSS property") << page << QByteArray("color") << css + QsciLexerCSS::CSS1Property;
    QTest::newRow("CSS value") << page << QByteArray("red") << css + QsciLexerCSS::Value;
    QTest::newRow("end of style block") << page << QByteArray("/style") << int(QsciLexerHTML::Tag);
    QTest::newRow("script keyword") << page << QByteArray("var") << int(QsciLexerHTML::JavaScriptKeyword);
    QTest::newRow("script string") << page << QByteArray("\"x\"") << int(QsciLexerHTML::JavaScriptDoubleQuotedString);
    QTest::newRow("text after script") << page << QByteArray("after") << int(QsciLexerHTML::Default);
    QTest::newRow("lower-case doctype") << QByteArray("<!doctype html>") << QByteArray("doctype")
                                        << int(QsciLexerHTML::SGMLCommand);
    QTest::newRow("newer element") << QByteArray("<section>") << QByteArray("section") << int(QsciLexerHTML::Tag);
    // A style tag inside a comment opens no block, so what follows the comment is plain text even
    // though it looks like a rule.
    QTest::newRow("style inside a comment") << QByteArray("<!-- <style> -->p { color: red }")
                                            << QByteArray("color") << int(QsciLexerHTML::Default);
    QTest::newRow("upper-case style block") << QByteArray("<STYLE>P { MARGIN: 0 }</STYLE>")
                                            << QByteArray("MARGIN") << css + QsciLexerCSS::CSS1Property;
    // An incomplete character inside a quoted value and two invalid bytes in the text must not
    // stop the lexer from finding the end tag after them.
    QTest::newRow("after invalid UTF-8") << QByteArray("<p title=\"caf\xe9\">\xff\xfe</p>") << QByteArray("/p")
                                         << int(QsciLexerHTML::Tag);
    // Text that made Scintilla's own HTML lexer abort, and the embedded languages.
    namespace lx = htmllexer;
    QTest::newRow("bare & before <!") << QByteArray("&<!") << QByteArray("&") << int(lx::Default);
    QTest::newRow("<! after a bare &") << QByteArray("&<!") << QByteArray("<!") << int(lx::DeclarationDefault);
    // An entity needs its semicolon. Without one, "&chips" stays text, and the comment and the end
    // tag after it must still be recognised.
    const QByteArray fish = "<p>Fish &chips<!-- menu --></p>";
    QTest::newRow("unterminated entity is text") << fish << QByteArray("&chips") << int(lx::Default);
    QTest::newRow("comment after it") << fish << QByteArray("menu") << int(lx::Comment);
    QTest::newRow("end tag after it") << fish << QByteArray("/p") << int(lx::Tag);
    // "<%" opens nothing and is read as text. The comment inside is never closed, so it runs
    // through the "?>" to the end of the document.
    const QByteArray server = "<%+^<%<!--%~(){}\"?>hello world";
    QTest::newRow("<% is text") << server << QByteArray("%+^") << int(lx::Default);
    QTest::newRow("comment typed after <%") << server << QByteArray("<!--") << int(lx::Comment);
    QTest::newRow("unterminated comment after <%") << server << QByteArray("world") << int(lx::Comment);
    // Inside a script an end tag for another element, in a string or a comment, is part of the
    // script. The script's own end tag ends it, in upper case and with a space before the ">" too.
    const QByteArray script = "<script>\r\nvar s = \"</div>\"; // </p>\r\n</SCRIPT ><p>after</p>";
    QTest::newRow("end tag in a script string") << script << QByteArray("</div>") << int(lx::ScriptDoubleQuoted);
    QTest::newRow("end tag in a script comment") << script << QByteArray("</p>") << int(lx::ScriptLineComment);
    QTest::newRow("upper-case end of script") << script << QByteArray("SCRIPT") << int(lx::Tag);
    QTest::newRow("after the script") << script << QByteArray("after") << int(lx::Default);
    // The value of a style attribute is coloured as CSS, but its quotes keep the quoted string's
    // style. The closing quote is looked for together with the text after it, to get that one and
    // not the opening quote.
    const QByteArray styled = "<p style=\"color: red; zork: 1\" STYLE='margin:0'>x</p>";
    QTest::newRow("style= property") << styled << QByteArray("color") << int(lx::CssProperty);
    QTest::newRow("style= value") << styled << QByteArray("red") << int(lx::CssValue);
    QTest::newRow("style= unknown property") << styled << QByteArray("zork") << int(lx::CssUnknownProperty);
    QTest::newRow("style= closing quote") << styled << QByteArray("\" STYLE") << int(lx::DoubleQuoted);
    QTest::newRow("STYLE= single-quoted") << styled << QByteArray("margin") << int(lx::CssProperty);
    QTest::newRow("text after style=") << styled << QByteArray("x<") << int(lx::Default);
    // The ">" in the comparison is inside the quoted value and must not end the tag; the number,
    // the string and the text after the tag show whether it did.
    const QByteArray handler = "<button onclick=\"if (n > 1) alert('hi')\">go</button>";
    QTest::newRow("on...= keyword") << handler << QByteArray("if") << int(lx::ScriptKeyword);
    QTest::newRow("on...= string") << handler << QByteArray("'hi'") << int(lx::ScriptSingleQuoted);
    QTest::newRow("on...= number") << handler << QByteArray("1)") << int(lx::ScriptNumber);
    QTest::newRow("text after on...=") << handler << QByteArray("go") << int(lx::Default);
    const QByteArray open = "<p>a</p>\r\n<!-- never closed\r\n<p>b</p>\r\n";
    QTest::newRow("unterminated comment at the end") << open << QByteArray("b</p>") << int(lx::Comment);
    // The block after @media holds whole rules, so "a.x" in it is a selector and not a property;
    // properties begin at the second brace. The comment holds an end tag that has to stay a
    // comment.
    const QByteArray sheet = "<style>\r\n@media screen { a.x:hover, #top::before { color: blue !important } }"
                             "\r\n/* </p> */ p { --gap: 1px; -webkit-gap: 2px }\r\n</style>";
    QTest::newRow("at-rule") << sheet << QByteArray("@media") << int(lx::CssAtRule);
    QTest::newRow("selector inside @media") << sheet << QByteArray("a.x") << int(lx::CssTag);
    QTest::newRow("class selector") << sheet << QByteArray(".x") << int(lx::CssClass);
    QTest::newRow("pseudo-class") << sheet << QByteArray(":hover") << int(lx::CssPseudoClass);
    QTest::newRow("id selector") << sheet << QByteArray("#top") << int(lx::CssId);
    QTest::newRow("pseudo-element") << sheet << QByteArray("::before") << int(lx::CssPseudoElement);
    QTest::newRow("property inside @media") << sheet << QByteArray("color") << int(lx::CssProperty);
    QTest::newRow("!important") << sheet << QByteArray("!important") << int(lx::CssImportant);
    QTest::newRow("CSS comment") << sheet << QByteArray("</p>") << int(lx::CssComment);
    // Two dashes make a custom property, while one dash and a prefix make a vendor property.
    QTest::newRow("custom property") << sheet << QByteArray("--gap") << int(lx::CssVariable);
    QTest::newRow("vendor property") << sheet << QByteArray("-webkit") << int(lx::CssVendorProperty);
    // A tag inside a CDATA section is plain character data, and markup starts again after the
    // "]]>".
    QTest::newRow("CDATA") << QByteArray("<svg><![CDATA[ <p> ]]></svg>") << QByteArray("<p>") << int(lx::CData);
    QTest::newRow("after CDATA") << QByteArray("<svg><![CDATA[ <p> ]]></svg>") << QByteArray("/svg")
                                 << int(lx::Tag);
    QTest::newRow("processing instruction") << QByteArray("<?xml version=\"1.0\"?><p>") << QByteArray("version")
                                            << int(lx::ProcessingInstruction);
    QTest::newRow("numeric entity") << QByteArray("a &#x263A; b") << QByteArray("&#x") << int(lx::Entity);
    // The slash in square brackets does not end the expression, and the tag at its start is not
    // markup.
    QTest::newRow("regex") << QByteArray("<script>x = /<p>[/]/g.test(s)</script>") << QByteArray("/<p>")
                           << int(lx::ScriptRegex);
    // A "<" with a space after it begins no tag.
    QTest::newRow("lone <") << QByteArray("a < b <p>") << QByteArray("< b") << int(lx::Default);
    // The length is needed because of the NUL; it is one more than the seven characters, so the
    // text ends in the literal's own NUL too. The tag goes on after the NUL to its ">", and "y" is
    // text.
    QTest::newRow("NUL in a tag") << QByteArray("<p\0 x>y", 8) << QByteArray("y") << int(lx::Default);
}

// Puts in the document, styles all of it and reads the style at one place. The row's text must
// occur in the document, or the position would be -1. The last line checks that styling left the
// bytes as they were.
void TestEditor::syntaxStyles()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, at);
    QFETCH(int, style);
    NotepadBox *box = form1().txtNotepad;
    setEditorBytes(document);
    colourise(box);
    const qsizetype position = document.indexOf(at);
    QVERIFY(position >= 0);
    QCOMPARE(styleAt(box, position), style);
    QCOMPARE(box->bytes(), document);
}

void TestEditor::syntaxColoursReadOnThePaper_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << lightPalette();
    QTest::newRow("dark") << darkPalette();
}

// Goes through the syntax styles under a light and a dark palette: the ink must be readable on the
// paper, and nothing but colour may differ from style to style.
void TestEditor::syntaxColoursReadOnThePaper()
{
    QFETCH(QPalette, palette);
    ProgramPalette theme(palette);
    NotepadBox *box = form1().txtNotepad;
    const QColor paper = palette.color(QPalette::Base);
    // The new palette reaches the box through an event. The colours below are worth reading only
    // after the default style has taken on the new paper.
    QTRY_COMPARE(styleColour(box, Sci::SCI_STYLEGETBACK, Sci::STYLE_DEFAULT), paper);
    QSet<QRgb> inks;
    for (int style : HtmlColours::syntaxStyles()) {
        const QColor ink = styleColour(box, Sci::SCI_STYLEGETFORE, style);
        const QString which = QStringLiteral("style %1: %2 on %3").arg(style).arg(ink.name(), paper.name());
        QCOMPARE(styleColour(box, Sci::SCI_STYLEGETBACK, style), paper);
        // 4.5 to 1 is the smallest contrast that the WCAG guidelines accept for text of normal
        // size at level AA. The message names the style and both colours.
        QVERIFY2(HtmlColours::contrastRatio(ink, paper) >= 4.5, qPrintable(which));
        // Colour only: every style keeps the box's font, so lines and caret stay put.
        QByteArray font(64, '\0');
        // Scintilla writes the font's name into the buffer with a NUL after it. Building a
        // QByteArray from constData() cuts the text there, without the rest of the 64 bytes.
        box->SendScintilla(Sci::SCI_STYLEGETFONT, static_cast<unsigned long>(style), font.data());
        QCOMPARE(QByteArray(font.constData()), QByteArray("Times New Roman"));
        QCOMPARE(box->SendScintilla(Sci::SCI_STYLEGETSIZE, static_cast<unsigned long>(style)), 12L);
        QVERIFY2(!box->SendScintilla(Sci::SCI_STYLEGETBOLD, static_cast<unsigned long>(style)), qPrintable(which));
        QVERIFY2(!box->SendScintilla(Sci::SCI_STYLEGETITALIC, static_cast<unsigned long>(style)), qPrintable(which));
        inks.insert(ink.rgb());
        // The pieces of a long run show in an alias of its style: nothing tells them apart.
        const int alias = HtmlColours::aliasOf(style);
        QCOMPARE(HtmlColours::baseStyle(style), style);
        QCOMPARE(HtmlColours::baseStyle(alias), style);
        QVERIFY2(!HtmlColours::syntaxStyles().contains(alias), qPrintable(which));
        QCOMPARE(styleColour(box, Sci::SCI_STYLEGETFORE, alias), ink);
        QCOMPARE(styleColour(box, Sci::SCI_STYLEGETBACK, alias), paper);
        QByteArray aliasFont(64, '\0');
        box->SendScintilla(Sci::SCI_STYLEGETFONT, static_cast<unsigned long>(alias), aliasFont.data());
        QCOMPARE(QByteArray(aliasFont.constData()), QByteArray(font.constData()));
        for (int message : {Sci::SCI_STYLEGETSIZE, Sci::SCI_STYLEGETBOLD, Sci::SCI_STYLEGETITALIC})
            QCOMPARE(box->SendScintilla(message, static_cast<unsigned long>(alias)),
                     box->SendScintilla(message, static_cast<unsigned long>(style)));
    }
    // Each kind of markup in a colour of its own.
    const int kinds[] = {QsciLexerHTML::Default, QsciLexerHTML::Tag, QsciLexerHTML::UnknownTag,
                         QsciLexerHTML::Attribute, QsciLexerHTML::HTMLDoubleQuotedString,
                         QsciLexerHTML::HTMLComment, QsciLexerHTML::Entity, QsciLexerHTML::SGMLCommand,
                         QsciLexerHTML::JavaScriptKeyword, HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property};
    // A set keeps equal colours once, so its size equals the number of kinds only if no two of
    // them share a colour.
    QSet<QRgb> kindInks;
    for (int style : kinds)
        kindInks.insert(styleColour(box, Sci::SCI_STYLEGETFORE, style).rgb());
    QCOMPARE(kindInks.size(), int(std::size(kinds)));
    QCOMPARE(styleColour(box, Sci::SCI_STYLEGETFORE, QsciLexerHTML::Default), palette.color(QPalette::Text));
}

// Each row gives a document, a run of one style in it and the pieces that the run must be cut
// into, in order. Joined together, the pieces are the run again.
void TestEditor::longRunsShowInShortPieces_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("run"); // a run of one style in it
    QTest::addColumn<int>("style");
    QTest::addColumn<QByteArrayList>("pieces"); // the run's pieces
    // The accented letter counts as two bytes. The six pieces are 8, 10, 8, 13, 11 and 10 bytes
    // long.
    const QByteArray words = "Line 12 of a hand-written page, caf\xc3\xa9, and on and on it goes";
    QTest::newRow("text") << "<p>" + words + "</p>" << words << int(htmllexer::Default)
                          << QByteArrayList{"Line 12 ", "of a hand-", "written ", "page, caf\xc3\xa9, ", "and on and ",
                                            "on it goes"};
    QTest::newRow("short run") << QByteArray("<p>Fish and chips, twice</p>") << QByteArray("Fish and chips, twice")
                               << int(htmllexer::Default) << QByteArrayList{"Fish and ", "chips, twice"};
    QTest::newRow("one word") << QByteArray("<p>Fish</p>") << QByteArray("Fish") << int(htmllexer::Default)
                              << QByteArrayList{"Fish"};
    // What comes before a run's first word goes with it.
    QTest::newRow("tags") << QByteArray("<p>x</p></div></section><p class=a>") << QByteArray("</p></div></section><p ")
                          << int(htmllexer::Tag) << QByteArrayList{"</p></div></", "section><", "p "};
    QTest::newRow("short tags") << QByteArray("<p>x</p><p class=a>") << QByteArray("</p><p ") << int(htmllexer::Tag)
                                << QByteArrayList{"</p><p "};
    // The phrase is 23 bytes and comes eight times. The pieces do not follow its repeats: after
    // "that goes " comes "on a comment ", which reaches into the next repeat. The last time round
    // there is no next one, and the piece is "on -->".
    const QByteArray comment = "<!-- " + QByteArray("a comment that goes on ").repeated(8) + "-->";
    QByteArrayList commentPieces{"<!-- a comment "};
    for (int i = 0; i < 8; ++i)
        commentPieces << "that goes " << (i < 7 ? "on a comment " : "on -->");
    QTest::newRow("comment") << "<p>x</p>" + comment << comment << int(htmllexer::Comment) << commentPieces;
    // A word too long for one piece is cut where the next character would fill it.
    const QByteArray accents = QByteArray("\xc3\xa9").repeated(40);
    QTest::newRow("two-byte characters")
        << "<p>" + accents + "</p>" << accents << int(htmllexer::Default)
        << QByteArrayList{accents.left(28), accents.mid(28, 28), accents.mid(56)};
    // A pair of characters is 3 + 4 = 7 bytes, and four pairs are 28. The next character would
    // make 31, so the 84 bytes give three pieces of 28.
    const QByteArray symbols = QByteArray("\xe2\x82\xac\xf0\x9f\x98\x80").repeated(12);
    QTest::newRow("three- and four-byte characters")
        << "<p>" + symbols + "</p>" << symbols << int(htmllexer::Default)
        << QByteArrayList{symbols.left(28), symbols.mid(28, 28), symbols.mid(56)};
    const QByteArray data = "'data:image/png;base64," + QByteArray("iVBORw0KGgo").repeated(12) + "'";
    // The part before the encoded text is 23 bytes with the opening quote. What follows is 12
    // times 11 bytes and the closing quote, 133 in all: with one-byte characters the pieces can be
    // 29 bytes, so there are four of 29 and one of 17.
    const QByteArray encoded = data.mid(23);
    QTest::newRow("quoted value without spaces")
        << "<img src=" + data + ">" << data << int(htmllexer::SingleQuoted)
        << QByteArrayList{"'data:image/",     "png;base64,",       encoded.left(29),   encoded.mid(29, 29),
                          encoded.mid(58, 29), encoded.mid(87, 29), encoded.mid(116)};
}

// Scintilla keeps measured text only in pieces under 30 bytes; the colouring shows a run
// of a style in such pieces, a word or a few short ones in each with what follows them,
// the same style in its look, never cutting a character.
void TestEditor::longRunsShowInShortPieces()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, run);
    QFETCH(int, style);
    QFETCH(QByteArrayList, pieces);
    // Checks the table itself: a row whose pieces do not add up to its run would fail below for
    // the wrong reason.
    QCOMPARE(pieces.join(), run);
    NotepadBox *box = form1().txtNotepad;
    setEditorBytes(document);
    colourise(box);
    const qsizetype start = document.indexOf(run);
    QVERIFY(start >= 0);
    // Reads the style without turning aliases into their base. The change from a base style to its
    // alias and back is what marks the border between two pieces.
    const auto rawStyle = [box](qint64 i) {
        return int(box->SendScintilla(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(i)) & 0xff);
    };
    QByteArrayList shown;
    qsizetype pieceStart = start;
    // Goes one step past the run, so that the last piece is closed as well. Inside the run, every
    // byte must have the expected style once aliases are turned back.
    for (qsizetype i = start; i <= start + run.size(); ++i) {
        if (i < start + run.size())
            QCOMPARE(styleAt(box, i), style);
        if (i == start + run.size() || (i > start && rawStyle(i) != rawStyle(i - 1))) {
            // The end of the run is tested first in the condition above, so no style beyond it
            // decides a border.
            QVERIFY2(i - pieceStart < 30, qPrintable(QStringLiteral("piece at %1").arg(pieceStart)));
            // A byte of the form 10xxxxxx continues a UTF-8 character, so no piece may begin with
            // one. The end of the document has no byte to look at and is let through first.
            QVERIFY2(i == document.size() || (uchar(document[i]) & 0xc0) != 0x80, qPrintable(QStringLiteral("cut inside a character at %1").arg(i)));
            shown << document.mid(pieceStart, i - pieceStart);
            pieceStart = i;
        }
    }
    QCOMPARE(shown, pieces);
    // The run begins in the base style itself; the aliases come in with later pieces.
    QCOMPARE(rawStyle(start), style);
    QCOMPARE(box->bytes(), document);
}

// Adds a rule to an open style block by keystrokes and waits for its colours, without calling
// colourise, so that the ordinary painting has to bring them.
void TestEditor::typingARuleColoursIt()
{
    NotepadBox *box = form1().txtNotepad;
    const QByteArray page = "<style>\r\nh1 { margin: 0 }\r\n</style>\r\n<p>below</p>\r\n<p>and more</p>\r\n";
    setEditorBytes(page);
    // Waits until the existing rule is coloured, so that typing begins in a document that has been
    // styled once.
    QTRY_COMPARE(styleAt(box, page.indexOf("margin")), HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property);
    // Just after the closing brace, still on the rule's line. Return then opens a new line inside
    // the block.
    box->SendScintilla(Sci::SCI_GOTOPOS, long(page.indexOf("}") + 1));
    // Typed as the user types, painted as the event loop paints: a paint after a keystroke
    // restyles only the line typed on.
    QWindow *window = form1().window()->windowHandle();
    QTest::keyClick(window, Qt::Key_Return);
    for (const char c : QByteArray("p { padding: 2px; zork: 1 }"))
        QTest::keyClick(window, c);
    const QByteArray typed = box->bytes();
    QVERIFY(typed.contains("p { padding"));
    QTRY_COMPARE(styleAt(box, typed.indexOf("padding")), HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property);
    QCOMPARE(styleAt(box, typed.indexOf("zork")), HtmlColours::CssStyleBase + QsciLexerCSS::UnknownProperty);
    // The block still ends at its end tag after the edit, so the text under it must not have
    // turned into CSS.
    QCOMPARE(styleAt(box, typed.indexOf("below")), int(QsciLexerHTML::Default));
}

// A style block of 6001 rules, shown at its end. The lines in view get their meaning from a tag
// thousands of lines above them.
void TestEditor::rulesOfALongStyleBlockInView()
{
    NotepadBox *box = form1().txtNotepad;
    QByteArray document = "<style>\r\n";
    for (int i = 0; i < 6000; ++i)
        document += "p.n" + QByteArray::number(i) + " { color: red }\r\n";
    document += "h1 { margin: 0 }\r\n</style><p>after</p>\r\n";
    setEditorBytes(document);
    // Scrolls before styling, so that the repaint in colourise works on the end of the block.
    box->SendScintilla(Sci::SCI_DOCUMENTEND);
    colourise(box);
    QCOMPARE(styleAt(box, document.lastIndexOf("margin")), HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property);
    QCOMPARE(styleAt(box, document.lastIndexOf("color")), HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property);
    QCOMPARE(styleAt(box, document.lastIndexOf("after")), int(QsciLexerHTML::Default));
    // One lexer styles markup and rules alike: the first rule, styled out of view, too.
    QCOMPARE(styleAt(box, document.indexOf("color")), HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property);
}

void TestEditor::rulesInAScrolledView_data()
{
    QTest::addColumn<QByteArray>("above"); // the text before 400 lines of rules
    QTest::addColumn<QByteArray>("below");
    QTest::addColumn<bool>("editAbove"); // an edit near the top, so the text is split there
    QTest::addColumn<bool>("rules");     // whether the lines in view are rules
    // The tag is in upper case and has an attribute, so it is recognised by more than the bare
    // text "<style>".
    const QByteArray open = "<p>x</p>\r\n<STYLE type=text/css>\r\n";
    const QByteArray close = "</style>\r\n<p>after</p>\r\n";
    QTest::newRow("inside a block that opens above") << open << close << false << true;
    QTest::newRow("the same, text split above the view") << open << close << true << true;
    // In this row and the two after it no block is open when the 400 lines begin: the first is
    // already closed, and in the others the tag is part of a comment or of a script string. The
    // lines look like rules but are text.
    QTest::newRow("after a block closed above") << QByteArray("<style>p{}</style>\r\n") << QByteArray() << false
                                                << false;
    QTest::newRow("a style tag in a comment above") << QByteArray("<!-- <style> -->\r\n") << QByteArray() << true
                                                    << false;
    QTest::newRow("a style tag in a script above")
        << QByteArray("<script>var s = '<style>';</script>\r\n") << QByteArray() << false << false;
}

// Styles the text once, optionally makes an edit near the top, then scrolls down and reads the
// styles of a line that is far from what decides them.
void TestEditor::rulesInAScrolledView()
{
    QFETCH(QByteArray, above);
    QFETCH(QByteArray, below);
    QFETCH(bool, editAbove);
    QFETCH(bool, rules);
    NotepadBox *box = form1().txtNotepad;
    QByteArray document = above;
    for (int i = 0; i < 400; ++i)
        document += "p.n" + QByteArray::number(i) + " { color: red }\r\n";
    document += below;
    setEditorBytes(document);
    colourise(box);
    if (editAbove) {
        // Scintilla's gap goes where the edit was: just before the style tag.
        box->SendScintilla(Sci::SCI_INSERTTEXT, 3UL, "a");
        // Takes the letter out again, so the text equals the document once more and the positions
        // looked up in it below stay right.
        box->SendScintilla(Sci::SCI_DELETERANGE, 3UL, 1L);
    }
    box->SendScintilla(Sci::SCI_SETFIRSTVISIBLELINE, 300L);
    colourise(box);
    const qint64 inView = document.indexOf("color", document.indexOf("p.n310 "));
    const int expected = rules ? HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property : int(QsciLexerHTML::Default);
    QCOMPARE(styleAt(box, inView), expected);
    // Position of the "n" in ".n310", which belongs to the class selector if the line is a rule.
    QCOMPARE(styleAt(box, document.indexOf("n310")), rules ? HtmlColours::CssStyleBase + QsciLexerCSS::ClassSelector
                                                           : int(QsciLexerHTML::Default));
    // Read last: reading the whole text in one piece closes the split.
    QCOMPARE(box->bytes(), document);
}

// Jumps to the end of 200,000 lines and checks two stages: the view is styled by its first paint,
// and the lines before it are styled later by idle work.
void TestEditor::largeDocumentIsStyledWhileIdle()
{
    NotepadBox *box = form1().txtNotepad;
    QByteArray document;
    for (int i = 0; i < 200000; ++i)
        document += "<p>row " + QByteArray::number(i) + "</p>\r\n";
    document += "<BODY BGCOLOR=red>";
    setEditorBytes(document);
    box->SendScintilla(Sci::SCI_DOCUMENTEND);
    box->viewport()->repaint();
    // Showing the end styles the view first, from a place near it, not the whole text
    // before it...
    const qsizetype middle = document.indexOf("<p>row 100000<");
    QCOMPARE(styleAt(box, document.lastIndexOf("BODY")), int(QsciLexerHTML::Tag));
    QCOMPARE(styleAt(box, document.lastIndexOf("BGCOLOR")), int(QsciLexerHTML::Attribute));
    // Text that has not been styled yet has style 0, which is also the number of Default. Finding
    // it on a tag therefore shows that the middle has not been reached.
    QCOMPARE(styleAt(box, middle), int(QsciLexerHTML::Default));
    QCOMPARE(styleAt(box, middle + 1), int(QsciLexerHTML::Default));
    // ...and the rest follows while the program is idle, the view's styles kept.
    const long styledAtFirst = box->SendScintilla(Sci::SCI_GETENDSTYLED);
    // Returns to the event loop until the tag gets its style, for up to 30 seconds, as the styling
    // goes on only while the program is idle.
    QTRY_VERIFY_WITH_TIMEOUT(styleAt(box, middle + 1) == int(QsciLexerHTML::Tag), 30000);
    QCOMPARE(styleAt(box, document.lastIndexOf("<p>row") + 1), int(QsciLexerHTML::Tag));
    QCOMPARE(box->SendScintilla(Sci::SCI_GETENDSTYLED), styledAtFirst);
    QCOMPARE(styleAt(box, document.lastIndexOf("BODY")), int(QsciLexerHTML::Tag));
    QCOMPARE(box->bytes(), document);
}

// The rows differ in what stands above the 200,000 lines. An unclosed comment or script at the top
// changes the style of all of them, and the text near the view gives no sign of it.
void TestEditor::viewAboveAJumpIsStyled_data()
{
    QTest::addColumn<QByteArray>("top"); // before 200,000 lines of tags
    QTest::addColumn<int>("style");      // of the tags, in the end
    QTest::addColumn<bool>("atOnce");    // styled as they will stay when first shown
    QTest::newRow("tags") << QByteArray() << int(htmllexer::Tag) << true;
    // The view's start is guessed from the text near it, which holds no comment: it is
    // put right while idle.
    QTest::newRow("a comment never closed at the top") << QByteArray("<p>\r\n<!-- old\r\n") << int(htmllexer::Comment)
                                                      << false;
    QTest::newRow("a script never closed at the top") << QByteArray("<SCRIPT>\r\n") << int(htmllexer::ScriptWord)
                                                     << false;
}

// Scrolled up after a jump to the end, into text the idle styling has not reached.
void TestEditor::viewAboveAJumpIsStyled()
{
    QFETCH(QByteArray, top);
    QFETCH(int, style);
    QFETCH(bool, atOnce);
    NotepadBox *box = form1().txtNotepad;
    QByteArray document = top;
    for (int i = 0; i < 200000; ++i)
        document += "<p>row " + QByteArray::number(i) + "</p>\r\n";
    setEditorBytes(document);
    // The jump and its paint style the end and leave the middle alone; the test then scrolls back
    // into that middle.
    box->SendScintilla(Sci::SCI_DOCUMENTEND);
    box->viewport()->repaint();
    const qsizetype middle = document.indexOf("<p>row 100000<");
    // Three lines above the one looked at, so that it is inside the view and not at its edge.
    box->SendScintilla(Sci::SCI_SETFIRSTVISIBLELINE,
                       box->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(middle)) - 3);
    box->viewport()->repaint();
    // Where the first guess is right, the final style must show at once. In the other rows it is
    // enough that the tag is coloured in some way; its style is still to be corrected.
    if (atOnce)
        QCOMPARE(styleAt(box, middle + 1), style);
    else
        QCOMPARE_NE(styleAt(box, middle + 1), int(htmllexer::Default));
    // The final style must come to the middle, the end and the top alike, in whatever order the
    // idle work gets to them.
    QTRY_COMPARE_WITH_TIMEOUT(styleAt(box, middle + 1), style, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(styleAt(box, document.lastIndexOf("<p>") + 1), style, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(styleAt(box, document.indexOf("<p>row 1<") + 1), style, 30000);
    QCOMPARE(box->bytes(), document);
}

// An edit below the view into text styled before: the lines from where lexing starts again
// up to the edit are lexed again while idle, and then nothing is left to catch up.
void TestEditor::editBelowTheViewLeavesNothingToCatchUp()
{
    Form1 &f = form1();
    NotepadBox *box = f.txtNotepad;
    QByteArray document;
    for (int i = 0; i < 1000; ++i)
        document += "<p>row " + QByteArray::number(i) + "</p>\r\n";
    setEditorBytes(document);
    box->SendScintilla(Sci::SCI_SETFIRSTVISIBLELINE, 600L);
    box->viewport()->repaint();
    box->SendScintilla(Sci::SCI_SETFIRSTVISIBLELINE, 0L);
    box->viewport()->repaint();
    const qsizetype at = document.indexOf("<p>row 500<") + 3;
    // The next two checks make sure the scene is the one meant: the edit goes into text already
    // styled, and its line is below what the window shows.
    QVERIFY(box->SendScintilla(Sci::SCI_GETENDSTYLED) > at);
    QVERIFY(box->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(at)) >
            box->SendScintilla(Sci::SCI_LINESONSCREEN) + 3);
    box->SendScintilla(Sci::SCI_INSERTTEXT, static_cast<unsigned long>(at), "x");
    // Makes the same edit in the test's copy, so that positions and the final comparison still
    // fit.
    document.insert(at, "x");
    box->viewport()->repaint();
    QTRY_VERIFY_WITH_TIMEOUT(!f.txtNotepadColours->isCatchingUp(), 30000);
    // The edit went in just after "<p>", so two bytes before it is the tag's "p".
    QCOMPARE(styleAt(box, at - 2), int(htmllexer::Tag));
    QCOMPARE(box->bytes(), document);
}

// Changes the program's palette while a window is open and checks the style colours, the caret and
// the painted picture.
void TestEditor::paletteChangeRecoloursTheOpenWindow()
{
    NotepadBox *box = form1().txtNotepad;
    setEditorBytes("<p>x</p>");
    colourise(box);
    // Read before the palette changes; the tag's ink must be a different one afterwards.
    const QColor lightTag = styleColour(box, Sci::SCI_STYLEGETFORE, QsciLexerHTML::Tag);
    const QPalette dark = darkPalette();
    ProgramPalette theme(dark);
    // The change arrives as an event, so the test waits for the new paper. The checks after it can
    // then compare directly.
    QTRY_COMPARE(styleColour(box, Sci::SCI_STYLEGETBACK, QsciLexerHTML::Tag), dark.color(QPalette::Base));
    QVERIFY(styleColour(box, Sci::SCI_STYLEGETFORE, QsciLexerHTML::Tag) != lightTag);
    // The caret's colour has a message of its own, which ignores the style argument; the 0 only
    // fills the place.
    QCOMPARE(styleColour(box, Sci::SCI_GETCARETFORE, 0), dark.color(QPalette::Text));
    // What shows is the new paper, below the text too.
    const QImage shown = box->viewport()->grab().toImage();
    // Near the bottom right corner, far from the one short line of text, so this pixel is bare
    // paper.
    QCOMPARE(shown.pixelColor(shown.width() - 3, shown.height() - 3), dark.color(QPalette::Base));
    QCOMPARE(box->bytes(), QByteArray("<p>x</p>"));
}

// Styling must not raise Change, alter the text or leave a step in the undo history. The colours
// are switched off and on again between counting the changes and undoing.
void TestEditor::colouringIsDisplayOnly()
{
    NotepadBox *box = form1().txtNotepad;
    QObject listener;
    int changes = 0;
    connect(box, &NotepadBox::Change, &listener, [&] { ++changes; });
    typeIntoEditor(QStringLiteral("<style>p{color:red}</style>"));
    // The typed text has 27 characters, 7 in the opening tag, 12 in the rule and 8 in the closing
    // tag, and each raises one Change.
    QCOMPARE(changes, 27);
    // The paint after typing styles the rules as the user sees them.
    box->viewport()->repaint();
    const qsizetype color = box->bytes().indexOf("color");
    QCOMPARE(styleAt(box, color), HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property);
    form1().txtNotepadColours->setEnabled(false);
    box->viewport()->repaint();
    // With the colouring off, the CSS and the tag both go back to style 0.
    QCOMPARE(styleAt(box, color), 0);
    QCOMPARE(styleAt(box, 1), 0);
    form1().txtNotepadColours->setEnabled(true);
    colourise(box);
    QCOMPARE(styleAt(box, color), HtmlColours::CssStyleBase + QsciLexerCSS::CSS1Property);
    QCOMPARE(changes, 27);
    // Undo takes back the typed run in one step: the colouring left no break in it.
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    // One undo empties the box and raises the 28th Change.
    QCOMPARE(box->bytes(), QByteArray());
    QCOMPARE(changes, 28);
}

// Each row gives a document, where to type, what to type, and the style that one place must have
// in the result. In several rows that place is before the typed text or on another line.
void TestEditor::typedMarkupIsColoured_data()
{
    namespace lx = htmllexer;
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("caretBefore"); // the caret goes before this text; at the end when empty
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("at"); // the style of the first byte of this text, in the result
    QTest::addColumn<int>("style");
    QTest::newRow("&<! into the empty editor") << QByteArray() << QByteArray() << QStringLiteral("&<!")
                                               << QByteArray("<!") << int(lx::DeclarationDefault);
    // Typing in front of "%~(" gives the same text as the server document in syntaxStyles_data,
    // this time one keystroke after another.
    QTest::newRow("<!-- typed after <%") << QByteArray("<%+^<%%~(){}\"?>hello world") << QByteArray("%~(")
                                         << QStringLiteral("<!--") << QByteArray("world") << int(lx::Comment);
    // The semicolon changes the meaning of what is already there: "&chips" was text and becomes an
    // entity.
    QTest::newRow("a ; makes an entity of the text before") << QByteArray("<p>Fish &chips</p>") << QByteArray("</p>")
                                                          << QStringLiteral(";") << QByteArray("&chips")
                                                          << int(lx::Entity);
    QTest::newRow("a comment opened colours the lines below")
        << QByteArray("<p>a</p>\r\n<p>b</p>\r\n<p>c</p>\r\n") << QByteArray("<p>a") << QStringLiteral("<!--")
        << QByteArray("c</p>") << int(lx::Comment);
    // Closing the comment on the first line turns the lines below from comment back into markup.
    QTest::newRow("a comment closed uncolours them")
        << QByteArray("<!-- a\r\n<p>b</p>\r\n<p>c</p>\r\n") << QByteArray("\r\n<p>b") << QStringLiteral(" -->")
        << QByteArray("p>c") << int(lx::Tag);
    // One line of 3000 times 9 bytes, some 27,000 in all, so restyling the line that was typed on
    // is itself a lot of work.
    QByteArray longLine = "<p>";
    for (int i = 0; i < 3000; ++i)
        longLine += "<b>x</b> ";
    longLine += "&chips</p>";
    QTest::newRow("a ; at the end of a long line") << longLine << QByteArray("</p>") << QStringLiteral(";")
                                                  << QByteArray("&chips") << int(lx::Entity);
    QTest::newRow("a comment opened inside a long line")
        << longLine << QByteArray("<b>x</b> <b>x</b> &chips") << QStringLiteral("<!--") << QByteArray("b>x</b> &")
        << int(lx::Comment);
    // A string without its closing quote must not swallow the script's end tag on the next line.
    QTest::newRow("a quote opened in a script") << QByteArray("<script>\r\nx = 1;\r\n</script><p>") << QByteArray("1;")
                                                << QStringLiteral("'") << QByteArray("/script") << int(lx::Tag);
}

// Typed as the user types, through the window, painted as the event loop paints: text
// that once ended the program, and edits that change the styles of other lines.
void TestEditor::typedMarkupIsColoured()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, caretBefore);
    QFETCH(QString, typed);
    QFETCH(QByteArray, at);
    QFETCH(int, style);
    NotepadBox *box = form1().txtNotepad;
    setEditorBytes(document);
    // An empty caretBefore means the end. For the other rows the text must be found, or the
    // position would be -1.
    const qsizetype caret = caretBefore.isEmpty() ? document.size() : document.indexOf(caretBefore);
    QVERIFY(caret >= 0);
    box->SendScintilla(Sci::SCI_GOTOPOS, long(caret));
    QVERIFY(QTest::qWaitForWindowExposed(form1().window()));
    // Paints the document before typing, so that the old styles are in place and the keystrokes
    // have to change them.
    box->viewport()->repaint();
    typeIntoEditor(typed);
    const QByteArray expected = document.left(caret) + typed.toUtf8() + document.mid(caret);
    QCOMPARE(box->bytes(), expected);
    // Looked up in the result and not in the original document, because the typed text moves
    // whatever comes after it.
    const qsizetype position = expected.indexOf(at);
    QVERIFY(position >= 0);
    // Waits, because lines other than the one typed on may get their new style only when the
    // program is idle.
    QTRY_COMPARE(styleAt(box, position), style);
    QVERIFY(form1().window()->isVisible());
    QCOMPARE(box->bytes(), expected);
}

// A page that ended the program at its first paint, opened through the toolbar's button
// and the real file dialog.
void TestEditor::openedPageIsColoured()
{
    namespace lx = htmllexer;
    // The directory and the file in it are removed when the test function ends.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fish.htm"));
    const QByteArray page = "<html>\r\n<p>Fish &chips<!-- menu --></p>\r\n</html>\r\n";
    writeFile(file, page);
    Form1 &f = form1();
    // Handed over before the click, so that the choice is ready when the dialog opens.
    modals().pickFile(file);
    clickOn(f.Toolbar1->widgetForAction(f.Toolbar1->Buttons(2)->action));
    QTRY_VERIFY(modals().done());
    NotepadBox *box = f.txtNotepad;
    // The text has to be in the box before a style in it means anything; the page's bytes must
    // arrive unchanged.
    QTRY_COMPARE(box->bytes(), page);
    QTRY_COMPARE(styleAt(box, page.indexOf("menu")), int(lx::Comment));
    // "&chips" has no semicolon and stays text, while the comment straight after it and the end
    // tag are recognised.
    QCOMPARE(styleAt(box, page.indexOf("&chips")), int(lx::Default));
    QCOMPARE(styleAt(box, page.indexOf("/p>")), int(lx::Tag));
    QVERIFY(f.window()->isVisible());
}

// The .moc file included below holds the code that moc generates for the test class. It is needed
// because the class with Q_OBJECT is declared in this source file and not in a header.
QUILLARY_TEST_MAIN(TestEditor)
#include "tst_editor.moc"
