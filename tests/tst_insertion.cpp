// Key strings, simulated typing, the snippets, the Edit menu and the font tag.
#include "testsupport.h"

#include "insertion/keystrokes.h"
#include "insertion/snippets.h"

#include <QClipboard>
#include <QRandomGenerator>

using namespace testsupport;

namespace {

// Renders a stroke as "name=text", so Ctrl+C carrying U+0003 reads "Ctrl+C=\x03". The expected
// lists in grammar_data are written in this form.
QString describe(const keys::KeyStroke &k)
{
    QString text;
    // Control characters become \x and two hex digits, so 13 gives \x0d. The loop walks UTF-16
    // units; both halves of a surrogate pair are above 32 and are appended in turn, which puts the
    // character together again.
    for (const QChar c : k.text)
        text += c.unicode() < 32 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
    // A key code of 0 marks a stroke that carries text alone. It gets angle brackets, as there is
    // no key to name.
    if (k.key == 0)
        return QLatin1Char('<') + text + QLatin1Char('>');
    // PortableText gives the same names on every platform and in every language, and a fixed
    // modifier order: "+^x" still reads "Ctrl+Shift+X".
    const QString name = QKeySequence(QKeyCombination(k.modifiers, Qt::Key(k.key))).toString(QKeySequence::PortableText);
    return name + QLatin1Char('=') + text;
}

// An exception from keys::parse passes straight through, so a row with a malformed string fails
// instead of yielding a short list.
QStringList describeAll(const QString &keyString)
{
    QStringList out;
    for (const keys::KeyStroke &k : keys::parse(keyString))
        out << describe(k);
    return out;
}

// Joins only the text of the strokes. Keys and modifiers are ignored, and a stroke without text,
// such as Left, adds nothing.
QString typedText(const std::vector<keys::KeyStroke> &strokes)
{
    QString out;
    for (const keys::KeyStroke &k : strokes)
        out += k.text;
    return out;
}

// Scintilla positions count bytes, not characters, so expected carets are byte offsets into what
// editorBytes() returns.
long caret() { return form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS); }

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot of the same name
// ending in _data. Some tests, such as skeletonTwiceInARow, set no text first and therefore need
// an empty editor when they start.
class TestInsertion : public EditorSuite
{
    Q_OBJECT
private Q_SLOTS:
    void grammar_data();
    void grammar();
    void malformedKeyStrings_data();
    void malformedKeyStrings();
    void escapingRoundTrips();
    void escapedTextTypesExactly();
    void typingHappensAfterTheHandler();
    void snippets_data();
    void snippets();
    void skeletonTwiceInARow();
    void queuedKeysWaitForPromptsAndMenus_data();
    void queuedKeysWaitForPromptsAndMenus();
    void editMenuEnabling_data();
    void editMenuEnabling();
    void editMenuKeepsEnabledStates();
    void clipboardThroughTheEditor();
    void sizeText_data();
    void sizeText();
    void fontTagPieces_data();
    void fontTagPieces();
    void fontCommandTypesTag();
    void fontCommandCancel_data();
    void fontCommandCancel();
    void fractionalSizeTypedInTheDialog_data();
    void fractionalSizeTypedInTheDialog();
};

void TestInsertion::grammar_data()
{
    QTest::addColumn<QString>("keyString");
    QTest::addColumn<QStringList>("strokes");
    using L = QStringList;
    QTest::newRow("letters") << "ab" << L{"A=a", "B=b"};
    QTest::newRow("capital") << "A" << L{"Shift+A=A"};
    // The expected text splits as "Shift++", then the separating "=", then the typed "+". Shift
    // applied to the = key gives the plus sign, and the key is named after that result.
    QTest::newRow("plus from shift") << "+=" << L{"Shift++=+"};
    QTest::newRow("shift letter") << "+a" << L{"Shift+A=A"};
    // Ctrl with a letter types its control code: C is 0x43 and keeps the low five bits, 0x03. The
    // capital adds no Shift here, unlike a plain "A".
    QTest::newRow("ctrl") << "^C" << L{"Ctrl+C=\\x03"};
    QTest::newRow("ctrl small") << "^v" << L{"Ctrl+V=\\x16"};
    // Alt leaves the text as the plain letter, where Ctrl turns it into a control code.
    QTest::newRow("alt") << "%f" << L{"Alt+F=f"};
    QTest::newRow("two modifiers") << "+^x" << L{"Ctrl+Shift+X=\\x18"};
    QTest::newRow("enter") << "~" << L{"Return=\\x0d"};
    // Names in braces match in either case, and BS and BACKSPACE are the same key. Del, unlike
    // Backspace, carries no text.
    QTest::newRow("named") << "{ENTER}{tab}{BS}{BACKSPACE}{DEL}{DELETE}"
                           << L{"Return=\\x0d", "Tab=\\x09", "Backspace=\\x08", "Backspace=\\x08", "Del=", "Del="};
    QTest::newRow("movement") << "{LEFT}{RIGHT}{UP}{DOWN}{HOME}{END}{PGUP}{PGDN}"
                              << L{"Left=", "Right=", "Up=", "Down=", "Home=", "End=", "PgUp=", "PgDown="};
    QTest::newRow("others") << "{ESC}{INSERT}{F1}{F16}" << L{"Esc=\\x1b", "Ins=", "F1=", "F16="};
    QTest::newRow("repeat") << "{LEFT 3}" << L{"Left=", "Left=", "Left="};
    QTest::newRow("repeat char") << "{x 2}" << L{"X=x", "X=x"};
    // A count of 0 is valid and yields no stroke; it is not an error.
    QTest::newRow("repeat zero") << "{x 0}a" << L{"A=a"};
    // Braces take away a sign's special meaning, the braces themselves included: "{{}" is an
    // opening brace and "{}}" a closing one.
    QTest::newRow("literal signs") << "{+}{^}{%}{~}{(}{)}{{}{}}"
                                   << L{"Shift++=+", "Shift+^=^", "Shift+%=%", "Shift+~=~",
                                        "Shift+(=(", "Shift+)=)", "Shift+{={", "Shift+}=}"};
    // Directly after the opening brace, a closing brace is the key and not the end, so a count may
    // follow it. "{}" alone has no key and is among the malformed strings.
    QTest::newRow("closing brace repeated") << "{} 2}" << L{"Shift+}=}", "Shift+}=}"};
    // A modifier before a group applies to every key in it and ends with it, so c comes without
    // Shift.
    QTest::newRow("group") << "+(ab)c" << L{"Shift+A=A", "Shift+B=B", "C=c"};
    QTest::newRow("CR LF is one break") << "a\r\nb" << L{"A=a", "Return=\\x0d", "B=b"};
    QTest::newRow("lone LF") << "a\nb" << L{"A=a", "Return=\\x0d", "B=b"};
    QTest::newRow("lone CR") << "a\rb" << L{"A=a", "Return=\\x0d", "B=b"};
    // "===" is the = key, the separator and the text "=". Markup needs no escaping as long as it
    // holds none of the special signs.
    QTest::newRow("signs of markup") << "</a href='x'>" << L{"Shift+<=<", "/=/", "A=a", "Space= ", "H=h", "R=r", "E=e",
                                                             "F=f", "===", "'='", "X=x", "'='", "Shift+>=>"};
    // Characters without a key on the layout arrive as text only. The emoji is two UTF-16 units
    // but must stay one stroke, or half a character would be typed.
    QTest::newRow("beyond the layout") << QString::fromUtf8("é中😀") << L{"<é>", "<中>", QString::fromUtf8("<😀>")};
    QTest::newRow("empty") << "" << L{};
    // Exactly MaxNesting groups must still parse, with a modifier working in the innermost one.
    // The malformed rows go one level deeper, so the two pin the limit from both sides.
    QTest::newRow("groups as deep as allowed")
        << QString(keys::MaxNesting, QLatin1Char('(')) + QStringLiteral("+a") + QString(keys::MaxNesting, QLatin1Char(')'))
        << L{"Shift+A=A"};
    // Repeated Shift signs collapse into one Shift, and the run does not count as nesting: 100000
    // groups are refused, 100000 signs are not.
    QTest::newRow("a long run of modifiers") << QString(100000, QLatin1Char('+')) + QLatin1Char('a') << L{"Shift+A=A"};
}

// Whole lists are compared, so a missing, extra or reordered stroke fails as well as a wrong one.
void TestInsertion::grammar()
{
    QFETCH(QString, keyString);
    QFETCH(QStringList, strokes);
    QCOMPARE(describeAll(keyString), strokes);
}

void TestInsertion::malformedKeyStrings_data()
{
    QTest::addColumn<QString>("keyString");
    // Each string is its own row name. They cover unclosed and stray brackets, empty braces,
    // unknown names, a count that is no number, modifiers with no key to act on, and a count that
    // is too large.
    for (const char *s : {"(", "a(b", ")", "ab)", "{", "a{b", "{}", "{FOO}", "{LEFT x y}", "+", "^", "%(", "+)",
                          "{LEFT 99999}", "}"})
        QTest::newRow(s) << QString::fromLatin1(s);
    // Deep nesting is refused at a fixed depth rather than exhausting the stack.
    QTest::newRow("100000 open groups") << QString(100000, QLatin1Char('('));
    // These groups are balanced, so depth is the only ground for refusing them. The row before
    // could also fail for its missing closing brackets.
    QTest::newRow("100000 closed groups") << QString(100000, QLatin1Char('(')) + QLatin1Char('a') +
                                                 QString(100000, QLatin1Char(')'));
    // One level beyond the deepest string that grammar_data accepts.
    QTest::newRow("one group too deep") << QString(keys::MaxNesting + 1, QLatin1Char('(')) + QLatin1Char('a') +
                                               QString(keys::MaxNesting + 1, QLatin1Char(')'));
}

void TestInsertion::malformedKeyStrings()
{
    QFETCH(QString, keyString);
    QVERIFY_THROWS_EXCEPTION(keys::KeyStringError, keys::parse(keyString));
    // Rejected as a whole: nothing is typed.
    setEditorBytes("kept");
    // The valid "typed" comes before the bad part. If SendKeys queued strokes while still parsing,
    // those five letters would reach the editor and the comparison with "kept" would fail.
    QVERIFY_THROWS_EXCEPTION(keys::KeyStringError, keys::SendKeys(QStringLiteral("typed") + keyString));
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), QByteArray("kept"));
}

// Checks that parse undoes escape for text of all kinds. No editor is involved; the strokes' text
// is simply joined again.
void TestInsertion::escapingRoundTrips()
{
    const QString alphabet = QString::fromUtf8("abcXYZ019 +^%~(){}[]<>/\\='\".:;,!?@#$&*_-|`éüß中😀");
    // Picking from code points keeps the emoji whole. Picking from the QString's units could draw
    // half a surrogate pair.
    const QList<uint> pool = alphabet.toUcs4();
    // The fixed seed gives the same 500 strings in each run, so a failure can be repeated.
    QRandomGenerator rng(20261222);
    for (int i = 0; i < 500; ++i) {
        QString s;
        // The upper bound is exclusive, so lengths run from 0 to 11 and the empty string is
        // covered too.
        const int length = int(rng.bounded(12));
        for (int j = 0; j < length; ++j) {
            const char32_t c = char32_t(pool[int(rng.bounded(pool.size()))]);
            s += QString::fromUcs4(&c, 1);
        }
        QCOMPARE(typedText(keys::parse(keys::escape(s))), s);
    }
}

// The same promise as the round trip, but through the real queue and editor. "{ENTER}{LEFT 3}"
// must appear letter by letter and not act as keys.
void TestInsertion::escapedTextTypesExactly()
{
    const QString samples[] = {QStringLiteral("C++ and %fx"), QStringLiteral("~{}()^"),
                               QString::fromUtf8("é ü 中 😀 +=+"), QStringLiteral("{ENTER}{LEFT 3}")};
    for (const QString &s : samples) {
        setEditorBytes(QByteArray());
        keys::SendKeys(keys::escape(s));
        QVERIFY(waitForKeys());
        QCOMPARE(QString::fromUtf8(editorBytes()), s);
        // An unescaped "%f" would be Alt+F and not text, so the test also checks that the form is
        // still there after each sample.
        QVERIFY(form1().isLoaded());
    }
}

// SendKeys only queues. Code that runs after it in the same handler takes effect before the first
// keystroke arrives, and the commands depend on this order.
void TestInsertion::typingHappensAfterTheHandler()
{
    Form1 &f = form1();
    QObject listener;
    QStringList seen;
    // Each entry is key code, editor text and Cut's state at the moment of KeyPress, before the
    // key has changed the text. Passing listener as the context ends the connection when the test
    // returns, so the lambda cannot outlive the locals it refers to.
    connect(f.txtNotepad, &NotepadBox::KeyPress, &listener, [&](int &k) {
        seen << QStringLiteral("%1:%2:%3").arg(k).arg(QString::fromUtf8(editorBytes())).arg(f.mnuEditCut->isEnabled());
    });
    f.mnuEditCut->setEnabled(true);
    f.mnuEditCopy->setEnabled(true);
    keys::SendKeys(QStringLiteral("ab"));
    QVERIFY(editorBytes().isEmpty()); // nothing typed yet
    // Paste's own keystroke joins the queue behind "ab", while its change to the menu items
    // happens at once.
    f.mnuEditPaste_Click();
    // Paste disabled Cut before any of the queued keystrokes arrived.
    QVERIFY(waitForKeys());
    // 97 is a, arriving in an empty editor; 98 is b, after a is in; 22 is 0x16, the Ctrl+V of
    // Paste, after both. The final 0 in all three shows that Cut was already disabled.
    QCOMPARE(seen, (QStringList{"97::0", "98:a:0", "22:ab:0"}));
}

void TestInsertion::snippets_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selEnd");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("caretAfter");
    const QByteArray skeleton = "<HTML>\r\n<HEAD>\r\n<TITLE></TITLE>\r\n</HEAD>\r\n<BODY></BODY>\r\n</HTML>";
    for (int level = 1; level <= 6; ++level) {
        // The heading is 4 + 2 + 5 = 11 bytes with its CR LF, and the caret ends behind it.
        const QByteArray h = "<H" + QByteArray::number(level) + ">\r\n</H" + QByteArray::number(level) + ">";
        QTest::addRow("heading %d, empty", level) << QStringLiteral("h%1").arg(level) << QByteArray() << 0 << 0 << h
                                                  << int(h.size());
    }
    // The selected "two" is replaced. The heading starts at 4 and is 11 bytes long, so the caret
    // ends at 15.
    QTest::newRow("heading 1 over a selection") << "h1" << QByteArray("one two three") << 4 << 7
                                                << QByteArray("one <H1>\r\n</H1> three") << 15;
    QTest::newRow("heading 6 mid-line") << "h6" << QByteArray("leftright") << 4 << 4
                                        << QByteArray("left<H6>\r\n</H6>right") << 15;
    QTest::newRow("skeleton, empty") << "html" << QByteArray() << 0 << 0 << skeleton << int(skeleton.size());
    // The document uses LF, so the typed line breaks must be single bytes. The sum is the starting
    // position 1, then each line's length with 1 for each break between them: 60 in all.
    QTest::newRow("skeleton in an LF file") << "html-lf" << QByteArray("x\ny") << 1 << 1
                                            << QByteArray("x<HTML>\n<HEAD>\n<TITLE></TITLE>\n</HEAD>\n<BODY></BODY>\n</HTML>\ny")
                                            << 1 + 6 + 1 + 6 + 1 + 15 + 1 + 7 + 1 + 13 + 1 + 7;
}

void TestInsertion::snippets()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, before);
    QFETCH(int, selStart);
    QFETCH(int, selEnd);
    QFETCH(QByteArray, after);
    QFETCH(int, caretAfter);
    Form1 &f = form1();
    // Must come before the typing: the Enter keys in a snippet insert the document's line end. In
    // the LF row each one must become a single \n.
    f.txtNotepad->adoptLineEndOf(before.constData(), before.size());
    setEditorBytes(before);
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, long(selStart), long(selEnd));
    const QList<QAction *> headings{f.mnuHeading1, f.mnuHeading2, f.mnuHeading3,
                                    f.mnuHeading4, f.mnuHeading5, f.mnuHeading6};
    // "html" also begins with h, so it is tested first; as a heading its number would read as 0
    // and give index -1. "h3" gives 3 and so index 2.
    QAction *item = command.startsWith(QLatin1String("html")) ? f.mnuInsertHTML : headings[command.mid(1).toInt() - 1];
    item->trigger();
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), after);
    QCOMPARE(caret(), long(caretAfter));
}

// The second command is queued before any key of the first has been typed. The two skeletons must
// follow one another without mixing, the second starting where the first left the caret.
void TestInsertion::skeletonTwiceInARow()
{
    form1().mnuInsertHTML_Click();
    form1().mnuInsertHTML_Click();
    QVERIFY(waitForKeys());
    const QByteArray one = "<HTML>\r\n<HEAD>\r\n<TITLE></TITLE>\r\n</HEAD>\r\n<BODY></BODY>\r\n</HTML>";
    QCOMPARE(editorBytes(), one + one);
}

void TestInsertion::editMenuEnabling_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("selection");
    QTest::addColumn<int>("canPaste");
    // The cut column serves for Copy as well, since the menu treats the two alike.
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<bool>("selectAll");
    QTest::newRow("empty") << QByteArray() << false << 0 << false << false << false;
    QTest::newRow("text") << QByteArray("ab") << false << 0 << false << false << true;
    QTest::newRow("selection") << QByteArray("ab") << true << 0 << true << false << true;
    QTest::newRow("can paste") << QByteArray("ab") << false << 1 << false << true << true;
    // Paste follows the flag alone and Select All the text alone, so an empty editor can offer the
    // one without the other.
    QTest::newRow("empty, can paste") << QByteArray() << false << 1 << false << true << false;
    QTest::newRow("everything") << QByteArray("ab") << true << 1 << true << true << true;
}

void TestInsertion::editMenuEnabling()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, selection);
    QFETCH(int, canPaste);
    QFETCH(bool, cut);
    QFETCH(bool, paste);
    QFETCH(bool, selectAll);
    Form1 &f = form1();
    setEditorBytes(text);
    if (selection)
        f.txtNotepad->selectEverything();
    // Set directly, so the rows do not depend on what the clipboard holds.
    f.intCanPaste = qint16(canPaste);
    // Opening the menu is what runs its Click.
    f.mnuEdit->popup(QPoint(0, 0));
    // popup() returns at once and does not wait for a choice, so the menu can be hidden right away
    // and the states read afterwards.
    f.mnuEdit->hide();
    QCOMPARE(f.mnuEditCut->isEnabled(), cut);
    QCOMPARE(f.mnuEditCopy->isEnabled(), cut);
    QCOMPARE(f.mnuEditPaste->isEnabled(), paste);
    QCOMPARE(f.mnuEditSelect->isEnabled(), selectAll);
}

// One long sequence, because the menu items carry their state from one opening to the next. The
// steps build on each other and cannot be reordered.
void TestInsertion::editMenuKeepsEnabledStates()
{
    Form1 &f = form1();
    auto openMenu = [&] {
        f.mnuEdit->popup(QPoint(0, 0));
        f.mnuEdit->hide();
    };
    typeIntoEditor(QStringLiteral("hello"));
    // The user's own Ctrl+C does not enable Paste.
    f.txtNotepad->selectEverything();
    // A real key press goes to the editor and not through mnuEditCopy_Click, which is what sets
    // intCanPaste.
    pressKey(f.txtNotepad, Qt::Key_C, Qt::ControlModifier);
    openMenu();
    QVERIFY(f.mnuEditCut->isEnabled());
    QVERIFY(!f.mnuEditPaste->isEnabled());
    // Without a selection the menu leaves Cut and Copy enabled.
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0L);
    // Opening the menu turns Cut and Copy on when there is a selection but does not turn them off
    // without one. Rows of editMenuEnabling that expect them off rely on their being off
    // beforehand.
    openMenu();
    QVERIFY(f.mnuEditCut->isEnabled());
    QVERIFY(f.mnuEditCopy->isEnabled());
    // Copy with nothing selected still lets Paste be enabled.
    f.mnuEditCopy_Click();
    QVERIFY(waitForKeys());
    openMenu();
    QVERIFY(f.mnuEditPaste->isEnabled());
    f.mnuEditPaste_Click();
    // Checked before waitForKeys: Paste disables both items at once, not when its keystroke
    // arrives.
    QVERIFY(!f.mnuEditCut->isEnabled());
    QVERIFY(!f.mnuEditCopy->isEnabled());
    QVERIFY(waitForKeys());
    openMenu();
    QVERIFY(f.mnuEditPaste->isEnabled());
    // Nothing is selected after the paste, so reopening the menu gives no reason to turn Cut on
    // again.
    QVERIFY(!f.mnuEditCut->isEnabled());
    // With the text emptied, Select All goes off; one typed character brings it back.
    setEditorBytes(QByteArray());
    openMenu();
    QVERIFY(!f.mnuEditSelect->isEnabled());
    typeIntoEditor(QStringLiteral("x"));
    openMenu();
    QVERIFY(f.mnuEditSelect->isEnabled());
}

void TestInsertion::clipboardThroughTheEditor()
{
    Form1 &f = form1();
    QClipboard *clipboard = QApplication::clipboard();
    typeIntoEditor(QStringLiteral("one two"));
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, 0L, 3L);
    f.mnuEditCopy_Click();
    // The flag is set by the command itself, while the clipboard changes only once the queued key
    // has been handled. Hence the wait before reading the clipboard.
    QCOMPARE(f.intCanPaste, qint16(1));
    QVERIFY(waitForKeys());
    QCOMPARE(clipboard->text(), QStringLiteral("one"));
    QCOMPARE(editorBytes(), QByteArray("one two"));

    // Positions 3 to 7 take in the space before "two". The cut leaves the caret after "one", which
    // is where the later paste lands.
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, 3L, 7L);
    f.mnuEditCut_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(clipboard->text(), QStringLiteral(" two"));
    QCOMPARE(editorBytes(), QByteArray("one"));

    // Paste takes whatever the clipboard holds when the keystroke arrives.
    clipboard->setText(QStringLiteral("<from elsewhere>"));
    f.mnuEditPaste_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), QByteArray("one<from elsewhere>"));

    // Select All selects every character, line breaks included, without taking the focus.
    setEditorBytes("line one\r\nline two");
    // The focus is put elsewhere first, so that a Select All that moved it would be noticed.
    f.cmd1->setFocus();
    f.mnuEditSelect_Click();
    QCOMPARE(f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART), 0L);
    // 8 bytes, 2 for the CR LF and 8 more make 18.
    QCOMPARE(f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND), 18L);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.cmd1));
}

// From 13 points up the result is half of what exceeds 12: 18 gives (18 - 12) / 2 = 3. The smaller
// sizes in the table all give 0, even 12.5, where the halving would give 0.25.
void TestInsertion::sizeText_data()
{
    QTest::addColumn<float>("points");
    QTest::addColumn<QString>("c");
    QTest::addColumn<QString>("german");
    QTest::newRow("8") << 8.0f << "0" << "0";
    QTest::newRow("10") << 10.0f << "0" << "0";
    QTest::newRow("12") << 12.0f << "0" << "0";
    QTest::newRow("12.5") << 12.5f << "0" << "0";
    QTest::newRow("13") << 13.0f << "0.5" << "0,5";
    QTest::newRow("14") << 14.0f << "1" << "1";
    QTest::newRow("15") << 15.0f << "1.5" << "1,5";
    QTest::newRow("16") << 16.0f << "2" << "2";
    QTest::newRow("18") << 18.0f << "3" << "3";
    QTest::newRow("24") << 24.0f << "6" << "6";
    QTest::newRow("36") << 36.0f << "12" << "12";
    QTest::newRow("48") << 48.0f << "18" << "18";
    QTest::newRow("72") << 72.0f << "30" << "30";
    // In single precision 13.3 is slightly more than 13.3. Subtracting 12 leaves that error within
    // the seven digits shown, hence the final 1.
    QTest::newRow("13.3") << 13.3f << "0.6500001" << "0,6500001";
    // Seven significant digits hide the rounding error here. The German form must have no
    // thousands separator, so it is 1000,35 and not 1.000,35.
    QTest::newRow("2012.7") << 2012.7f << "1000.35" << "1000,35";
}

void TestInsertion::sizeText()
{
    QFETCH(float, points);
    QFETCH(QString, c);
    QFETCH(QString, german);
    QCOMPARE(snippets::sizeText(points, QLocale::c()), c);
    QCOMPARE(snippets::sizeText(points, QLocale(QLocale::German, QLocale::Germany)), german);
}

void TestInsertion::fontTagPieces_data()
{
    QTest::addColumn<int>("styles"); // bold 1, italic 2, strike 4, underline 8
    QTest::addColumn<QString>("typed");
    QTest::newRow("none") << 0 << "<FONT FACE ='Times New Roman' SIZE = +0 >\r\n</FONT>";
    // The order of the tags is part of the expectation: B, I, strike, U on the way in and B, I, U,
    // strike on the way out.
    QTest::newRow("all four") << 15
                              << "<B><I><strike><U><FONT FACE ='Times New Roman' SIZE = +0 >\r\n"
                                 "</FONT></B></I></U></strike>";
    // 5 is 1 + 4, bold and strike.
    QTest::newRow("bold, strike") << 5 << "<B><strike><FONT FACE ='Times New Roman' SIZE = +0 >\r\n</FONT></B></strike>";
}

void TestInsertion::fontTagPieces()
{
    QFETCH(int, styles);
    QFETCH(QString, typed);
    snippets::FontChoice font{QStringLiteral("Times New Roman"), 12.0f, bool(styles & 1), bool(styles & 2),
                              bool(styles & 4), bool(styles & 8)};
    // fontTagKeys returns a key string, not plain text. The plus in "+0" has to be escaped in it,
    // or SendKeys would take it as Shift.
    keys::SendKeys(snippets::fontTagKeys(font, QLocale::c()));
    QVERIFY(waitForKeys());
    QCOMPARE(QString::fromUtf8(editorBytes()), typed);
}

void TestInsertion::fontCommandTypesTag()
{
    Form1 &f = form1();
    setEditorBytes("[selected]");
    f.txtNotepad->selectEverything();
    QFont chosen(QStringLiteral("Liberation Serif"), 14);
    chosen.setItalic(true);
    chosen.setUnderline(true);
    QString title;
    // The step must be registered before the command is triggered, because the command does not
    // return until the dialog has closed.
    modals().then([&](QWidget *w) {
        title = w->windowTitle();
        auto *fd = qobject_cast<QFontDialog *>(w);
        // Inside a lambda a failing QVERIFY leaves only the lambda. The test is marked as failed,
        // but the code after the dialog still runs.
        QVERIFY(fd);
        fd->setCurrentFont(chosen);
        // Queued, so the dialog is accepted after this step has returned and not while it is still
        // running.
        QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
    });
    f.mnuFormatFont->trigger();
    QVERIFY(waitForKeys());
    QCOMPARE(title, QStringLiteral("Fonts"));
    QCOMPARE(f.cdbOpenSave.Flags, 259);
    // 14 points give (14 - 12) / 2 = +1. The tag replaces the selected text, and only the two
    // chosen styles get tags.
    QCOMPARE(QString::fromUtf8(editorBytes()),
             QStringLiteral("<I><U><FONT FACE ='Liberation Serif' SIZE = +1 >\r\n</FONT></I></U>"));
    QCOMPARE(caret(), long(editorBytes().size()));

    // The next Font command opens with the font chosen here.
    QFont reopened;
    modals().then([&](QWidget *w) {
        reopened = qobject_cast<QFontDialog *>(w)->currentFont();
        // Rejecting the second dialog means no second tag is typed; this round only reads the font
        // it opened with.
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    f.mnuFormatFont_Click();
    QCOMPARE(reopened.family(), QStringLiteral("Liberation Serif"));
    QCOMPARE(reopened.pointSize(), 14);
    QVERIFY(reopened.italic());
}

void TestInsertion::fontCommandCancel_data()
{
    QTest::addColumn<bool>("cancelError");
    QTest::newRow("cancel returns") << false;
    QTest::newRow("cancel raises") << true;
}

// Cancelling must leave the text alone both when it simply returns and when it raises an error.
void TestInsertion::fontCommandCancel()
{
    QFETCH(bool, cancelError);
    Form1 &f = form1();
    setEditorBytes("unchanged");
    f.cdbOpenSave.CancelError = cancelError;
    modals().cancel();
    f.mnuFormatFont_Click();
    QVERIFY(waitForKeys());
    // Gives anything still pending a chance to run before the text is checked.
    QCoreApplication::processEvents();
    QCOMPARE(editorBytes(), QByteArray("unchanged"));
    // The font dialog is the only window allowed. An error message after the raised cancel would
    // count as a second one.
    QCOMPARE(modals().seen().size(), 1);
}

namespace {

// The font dialog's size box, as the user finds it: the box its "Size" label names.
QLineEdit *sizeBoxOf(QWidget *dialog)
{
    // remove() works on a copy, so the label keeps its & mnemonic. The result is null if no label
    // reads "Size" or if its buddy is not a line edit, and callers must check for that.
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (label->text().remove(QLatin1Char('&')) == QLatin1String("Size"))
            return qobject_cast<QLineEdit *>(label->buddy());
    return nullptr;
}

} // namespace

void TestInsertion::fractionalSizeTypedInTheDialog_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<float>("size");
    QTest::addColumn<QString>("tagSize"); // what follows SIZE = in the tag
    QTest::addColumn<QString>("reopened"); // the size box when the dialog opens again
    QTest::newRow("whole") << "C" << "14" << 14.0f << "+1" << "14";
    // If the decimal point were dropped while typing, the box would read 125. The row "125 is 125"
    // shows that the larger size is still possible.
    QTest::newRow("12.5 is no 125") << "C" << "12.5" << 12.5f << "+0" << "12.5";
    QTest::newRow("comma in C") << "C" << "12,5" << 12.5f << "+0" << "12.5";
    QTest::newRow("13") << "C" << "13" << 13.0f << "+0.5" << "13";
    QTest::newRow("15.5") << "C" << "15.5" << 15.5f << "+1.75" << "15.5";
    QTest::newRow("two decimals") << "C" << "12.75" << 12.75f << "+0" << "12.75";
    // The third decimal is ignored, leaving 13.25, and (13.25 - 12) / 2 = 0.625.
    QTest::newRow("a third decimal refused") << "C" << "13.255" << 13.25f << "+0.625" << "13.25";
    // The x is ignored and the digits around it join up: 18, so +3.
    QTest::newRow("letters refused") << "C" << "1x8" << 18.0f << "+3" << "18";
    QTest::newRow("a sign with no decimals") << "C" << "16." << 16.0f << "+2" << "16";
    QTest::newRow("125 is 125") << "C" << "125" << 125.0f << "+56.5" << "125";
    QTest::newRow("German 12,5") << "de_DE" << "12,5" << 12.5f << "+0" << "12,5";
    QTest::newRow("German 13") << "de_DE" << "13" << 13.0f << "+0,5" << "13";
    QTest::newRow("German 15,5") << "de_DE" << "15,5" << 15.5f << "+1,75" << "15,5";
    // Either decimal sign may be typed in either locale, but the tag and the reopened box use the
    // locale's own.
    QTest::newRow("German with a full stop") << "de_DE" << "15.5" << 15.5f << "+1,75" << "15,5";
}

void TestInsertion::fractionalSizeTypedInTheDialog()
{
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(float, size);
    QFETCH(QString, tagSize);
    QFETCH(QString, reopened);
    QLocale::setDefault(QLocale(locale));
    // The default locale is global to the process. The guard restores it even when a failing check
    // returns early, so later tests are not run in German.
    auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    Form1 &f = form1();
    f.cdbOpenSave.FontName = QStringLiteral("Liberation Serif");
    // No row uses 10, so the expected size can only come from what was typed.
    f.cdbOpenSave.FontSize = 10;
    qreal sampleSize = 0;
    modals().then([&](QWidget *w) {
        QLineEdit *box = sizeBoxOf(w);
        QVERIFY(box);
        clickOn(box);
        QCOMPARE(w->focusWidget(), static_cast<QWidget *>(box));
        // Selects the size already in the box, so the typed text replaces it instead of being
        // added to it.
        pressKey(w, Qt::Key_A, Qt::ControlModifier);
        typeText(w, typed);
        // The sample shows the size typed, fraction and all.
        for (QGroupBox *group : w->findChildren<QGroupBox *>())
            for (QLineEdit *sample : group->findChildren<QLineEdit *>())
                sampleSize = sample->font().pointSizeF();
        QPushButton *ok = w->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        clickOn(ok);
    });
    f.mnuFormatFont->trigger();
    QVERIFY(waitForKeys());
    QCOMPARE(modals().seen().size(), 1);
    // Exact comparison of floats is sound here: the expected fractions are all quarters or halves,
    // which binary holds exactly.
    QCOMPARE(f.cdbOpenSave.FontSize, size);
    QCOMPARE(sampleSize, qreal(size));
    QCOMPARE(QString::fromUtf8(editorBytes()),
             QStringLiteral("<FONT FACE ='Liberation Serif' SIZE = %1 >\r\n</FONT>").arg(tagSize));

    // The next Font command opens with the size as it was chosen, in the locale's writing.
    QString shown;
    modals().then([&](QWidget *w) {
        shown = sizeBoxOf(w)->text();
        QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    f.mnuFormatFont_Click();
    QCOMPARE(shown, reopened);
}

void TestInsertion::queuedKeysWaitForPromptsAndMenus_data()
{
    QTest::addColumn<QString>("command"); // close, exit, menu
    // The Exit row also uses "cancel", which clicks the Cancel button where "escape" presses the
    // key. The menu row leaves this empty, as no prompt appears.
    QTest::addColumn<QString>("answer");  // to the save-changes prompt: no, yes, escape
    QTest::addColumn<bool>("stays");      // the editor window is still open afterwards
    QTest::newRow("window closed, No") << "close" << "no" << false;
    QTest::newRow("window closed, Esc") << "close" << "escape" << true;
    QTest::newRow("window closed, Yes") << "close" << "yes" << false;
    QTest::newRow("Exit, No") << "exit" << "no" << false;
    QTest::newRow("Exit, Cancel") << "exit" << "cancel" << true;
    QTest::newRow("menu opened and closed") << "menu" << "" << true;
}

// A long snippet is still arriving in a large document when the user closes the window,
// chooses Exit or opens a menu. The keys wait while the prompt or the menu is open: none
// answers the prompt (the snippet holds Enters, and Enter is Yes), types into a dialog or
// picks a menu item. They go on when the window stays and stop when it goes.
void TestInsertion::queuedKeysWaitForPromptsAndMenus()
{
    QFETCH(QString, command);
    QFETCH(QString, answer);
    QFETCH(bool, stays);
    Form1 &f = form1();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("large.htm"));
    // 29 bytes a line, 36000 times, is 1,044,000 bytes.
    const QByteArray document = QByteArray("<p>line of a large page</p>\r\n").repeated(36000); // about 1 MB
    writeFile(file, document);
    modals().pickFile(file);
    f.mnuFileOpen_Click();
    QCOMPARE(editorBytes().size(), document.size());
    // Typed at the start, where each key rewrites the whole preview file, so the snippet
    // takes long enough to be caught on its way in.
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTSTART);

    // 13 characters and one Enter make 14 strokes, 1400 for the hundred lines. Nothing but the ~
    // has a special meaning, so no escaping is needed.
    const QString line = QStringLiteral("<li>item</li>~");
    const QString snippet = line.repeated(100);
    QString expected = snippet;
    expected.replace(QLatin1Char('~'), QStringLiteral("\r\n"));
    keys::SendKeys(snippet);
    // Waits until the first keys are in, so that the prompt or menu interrupts a snippet already
    // under way.
    QTRY_VERIFY(editorBytes().size() > document.size());
    // With an empty queue the checks for a pause would pass without testing anything, so this case
    // fails with its own message.
    QVERIFY2(!keys::KeyQueue::instance().isIdle(), "the snippet arrived too fast to test with");

    // The text when the prompt came up, with only part of the snippet in it. After Yes the file
    // must hold exactly this and a final CR LF.
    QByteArray atPrompt;
    bool pausedAtPrompt = false;
    auto whilePromptIsUp = [&](QWidget *w) {
        atPrompt = editorBytes();
        // qWaitFor keeps events running, so a queued key that did not wait would get in during
        // these 300 ms. Running into the timeout is the wanted result, hence the negation.
        pausedAtPrompt = !QTest::qWaitFor([&] { return editorBytes() != atPrompt; }, 300);
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        if (answer == QLatin1String("escape"))
            QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
        else
            box->button(answer == QLatin1String("yes")   ? QMessageBox::Yes
                        : answer == QLatin1String("no") ? QMessageBox::No
                                                        : QMessageBox::Cancel)
                ->click();
    };
    if (command == QLatin1String("menu")) {
        QMenuBar *bar = f.window()->menuBar();
        clickOn(bar, Qt::LeftButton, bar->actionGeometry(f.mnuFile->menuAction()).center());
        QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget *>(f.mnuFile));
        const QByteArray atMenu = editorBytes();
        // The same 300 ms check as at the prompt, here with the menu open.
        QVERIFY(!QTest::qWaitFor([&] { return editorBytes() != atMenu; }, 300));
        QVERIFY(f.mnuFile->isVisible()); // no queued key picked an item or closed it
        pressKey(f.mnuFile, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    } else {
        modals().then(whilePromptIsUp);
        // close() returns a bool; the cast makes both branches void, as the conditional operator
        // requires.
        command == QLatin1String("exit") ? f.mnuFileExit_Click() : (void)f.window()->close();
        QTRY_VERIFY(modals().done());
        QVERIFY(pausedAtPrompt);
        QCOMPARE(modals().seen().size(), 2); // the Open dialog and the one prompt
    }
    // Either the rest of the snippet arrives or, with the window gone, the queue has to come to
    // rest without typing it.
    QVERIFY(waitForKeys());
    QCoreApplication::processEvents();
    for (const SeenModal &m : modals().seen())
        QVERIFY2(!m.unexpected, qPrintable(m.className + QLatin1Char(' ') + m.text));

    QCOMPARE(f.isLoaded(), stays);
    // The snippet went in at the very start, so it stands before the whole document. A key lost or
    // doubled by the pause would show here.
    if (stays)
        QCOMPARE(editorBytes(), expected.toLatin1() + document);
    // The file changes only when the user said Yes, and then holds the text of that moment.
    QCOMPARE(readFile(file), answer == QLatin1String("yes") ? atPrompt + "\r\n" : document);
}

// The class has Q_OBJECT inside a .cpp file, so the generated moc code must be included here,
// after the class definition.
QUILLARY_TEST_MAIN(TestInsertion)
#include "tst_insertion.moc"
