// The Link Wizard, the HTML Wizard and the Body And Title wizard, driven through their windows.
#include "testsupport.h"

#include "document/textencoding.h"
#include "toolkit/accessiblenames.h"
#include "wizards/form3.h"
#include "wizards/form4.h"
#include "wizards/form5.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QClipboard>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>

using namespace testsupport;

namespace {

// What the user entered in a box: clicked into it and typed. A box the user cannot type
// into now (disabled) holds what was typed while it could be.
void enter(QLineEdit *box, const QString &text)
{
    // A disabled box gets no keyboard focus, so its text is set directly. bodyOk relies on this to
    // fill the colour and source boxes whichever option is chosen.
    if (!box->isEnabled()) {
        box->setText(text);
        return;
    }
    clickOn(box);
    // A failed QCOMPARE returns from this helper only. The calling test is marked as failed but
    // runs on with whatever the box then holds.
    QCOMPARE(box->window()->focusWidget(), static_cast<QWidget *>(box));
    typeText(box->window(), text);
    // The whole text is compared, so an enabled box must be empty beforehand. A box with a
    // default, such as the language box holding "en", needs replace() instead.
    QCOMPARE(box->text(), text);
}

// Takes the place of the key string parser and ignores its argument, so even a well-formed key
// string fails. The message text is looked for again in the report that
// keysThatCannotBeMadeAreReported checks.
std::vector<keys::KeyStroke> failingParser(const QString &)
{
    throw keys::KeyStringError("unmatched {");
}

// Every key string fails to parse while it lives.
struct FailingKeyStrings
{
    // The parser is set for the whole process, so the object must live in a scope that ends before
    // ordinary typing is expected again. The destructor's null ends the failing, even when a check
    // returns early.
    FailingKeyStrings() { keys::setKeyStringParser(&failingParser); }
    ~FailingKeyStrings() { keys::setKeyStringParser(nullptr); }
};

// What the user put in a box that holds text already: clicked into it, all of it selected,
// and typed over, or deleted when nothing is to stand there.
void replace(QLineEdit *box, const QString &text)
{
    clickOn(box);
    QCOMPARE(box->window()->focusWidget(), static_cast<QWidget *>(box));
    // Selecting everything first makes the next key press act on the old text as a whole, wherever
    // the click put the caret.
    pressKey(box->window(), Qt::Key_A, Qt::ControlModifier);
    // Typing an empty string would press no key and leave the selected text standing, so clearing
    // takes a Backspace of its own.
    if (text.isEmpty())
        pressKey(box->window(), Qt::Key_Backspace);
    else
        typeText(box->window(), text);
    QCOMPARE(box->text(), text);
}

// The wizard's page carries this line unless Phone-friendly is off. It must match the typed page
// byte for byte, because the tests compare the whole text.
const QString Viewport = QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");

// The page the HTML Wizard types, as the editor holds it: its head lines between the
// character set and the end of the head.
QString pageWith(const QString &htmlTag, const QStringList &head, const QString &charset = QStringLiteral("utf-8"))
{
    // Lines are joined with CRLF and the last one, </html>, has no line end. With head {Viewport,
    // "<title>T</title>"} the title line is followed directly by </head>. The two line ends in a
    // row after <main> make the empty line where the caret is expected.
    return QStringLiteral("<!DOCTYPE html>\r\n") + htmlTag + QStringLiteral("\r\n<head>\r\n<meta charset=\"") + charset +
           QStringLiteral("\">\r\n") + head.join(QStringLiteral("\r\n")) +
           QStringLiteral("\r\n</head>\r\n<body>\r\n<main>\r\n\r\n</main>\r\n</body>\r\n</html>");
}

// The Nu Html Checker, where Java and the checker's jar are on this machine: the jar named
// by VNU_JAR, or one that npm installed globally.
QString checkerJar()
{
    // The order is the order of preference: the variable wins over the installed copies. An unset
    // variable gives an empty string, which the loop passes over.
    QStringList candidates{qEnvironmentVariable("VNU_JAR"), QStringLiteral("/usr/share/java/vnu.jar"),
                           QStringLiteral("/usr/local/lib/node_modules/vnu-jar/build/dist/vnu.jar"),
                           QStringLiteral("/usr/lib/node_modules/vnu-jar/build/dist/vnu.jar")};
    for (const QString &c : candidates)
        if (!c.isEmpty() && QFileInfo(c).isFile())
            return c;
    // An empty result means no checker was found, and htmlWizardPagesAreValid then skips itself.
    return QString();
}

QString javaProgram()
{
    // A Java named by JAVA_HOME is preferred to the one on the search path. If the variable is set
    // but holds no runnable bin/java, the search path still gets its turn.
    const QString home = qEnvironmentVariable("JAVA_HOME");
    if (!home.isEmpty() && QFileInfo(home + QStringLiteral("/bin/java")).isExecutable())
        return home + QStringLiteral("/bin/java");
    // findExecutable gives an empty string when nothing is found, which the caller takes as "no
    // Java here".
    return QStandardPaths::findExecutable(QStringLiteral("java"));
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first to
// fill its rows, so the two names must stay in step. Many tests compare the editor's whole text
// and count on starting with an empty, untitled editor. Keys reach the editor through a queue, so
// the tests call waitForKeys() before reading what was typed.
class TestWizards : public EditorSuite
{
    Q_OBJECT
private Q_SLOTS:
    void linkWizardLayout();
    void linkOk_data();
    void linkOk();
    void linkClosesBeforeTyping();
    void linkCancel();
    void linkBrowse_data();
    void linkBrowse();
    void okAfterEditorClosed_data();
    void okAfterEditorClosed();
    void htmlWizardItemChangesNoState();
    void htmlWizardLayout();
    void htmlWizardOk_data();
    void htmlWizardOk();
    void htmlWizardTitleRequired_data();
    void htmlWizardTitleRequired();
    void htmlWizardCancel_data();
    void htmlWizardCancel();
    void htmlWizardBrowse_data();
    void htmlWizardBrowse();
    void htmlWizardCharset_data();
    void htmlWizardCharset();
    void htmlWizardLanguageFromLocale_data();
    void htmlWizardLanguageFromLocale();
    void htmlWizardPagesAreValid();
    void bodyWizardLayout();
    void bodyOk_data();
    void bodyOk();
    void bodyChoiceOutlivesWindow();
    void bodyBrowse();
    void bodyCancelCloses();
    void controlCharactersLandAsTyped_data();
    void controlCharactersLandAsTyped();
    void longLinkTextLandsWhole();
    void keysThatCannotBeMadeAreReported_data();
    void keysThatCannotBeMadeAreReported();
};

// Opens the wizard from its menu item and pins down sizes, captions, focus and tab order. Geometry
// is relative to the parent widget, so the checks on parentWidget() give the numbers their
// meaning.
void TestWizards::linkWizardLayout()
{
    form1().mnuInsertLink->trigger();
    Form3 &w = form3();
    QVERIFY(w.isLoaded());
    QCOMPARE(w.caption(), QStringLiteral("Link Wizard"));
    QCOMPARE(w.window()->client()->size(), QSize(348, 285));
    QCOMPARE(w.Frame1->geometry(), QRect(48, 24, 297, 89));
    QCOMPARE(w.Frame1->title(), QStringLiteral("Text"));
    QCOMPARE(w.Frame2->title(), QStringLiteral("Source"));
    QCOMPARE(w.txtWord->parentWidget(), static_cast<QWidget *>(w.Frame1));
    QCOMPARE(w.txtWord->geometry(), QRect(8, 40, 273, 25));
    QCOMPARE(w.txtSource->geometry(), QRect(16, 40, 265, 25));
    QCOMPARE(w.cmdBrowse->parentWidget(), static_cast<QWidget *>(w.Frame2));
    QCOMPARE(w.cmdBrowse->geometry(), QRect(176, 72, 81, 25));
    QCOMPARE(w.cmdOK->geometry(), QRect(104, 256, 65, 25));
    QCOMPARE(w.cmdCancel->geometry(), QRect(232, 256, 73, 25));
    QCOMPARE(w.Label1->text(), QStringLiteral("Enter The Text To Appear"));
    QCOMPARE(w.Label2->text(), QStringLiteral("Enter URL or File Path"));
    // In a dialog, a default or auto-default button is pressed by Enter. Both properties must be
    // off for the Enter check at the end to hold.
    QVERIFY(!w.cmdOK->isDefault() && !w.cmdOK->autoDefault());
    QVERIFY(!w.cmdCancel->isDefault() && !w.cmdCancel->autoDefault());
    // QApplication::focusWidget() is null until one of the program's windows is active, so the
    // focus check has to wait for activation.
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.txtWord));
    QCOMPARE(nextTabStop(w.txtWord), static_cast<QWidget *>(w.txtSource));
    QCOMPARE(nextTabStop(w.txtSource), static_cast<QWidget *>(w.cmdBrowse));
    // Tab reaches Cancel before OK, although OK stands to the left of it.
    QCOMPARE(nextTabStop(w.cmdBrowse), static_cast<QWidget *>(w.cmdCancel));
    QCOMPARE(nextTabStop(w.cmdCancel), static_cast<QWidget *>(w.cmdOK));
    // Enter in a box presses no button.
    pressKey(w.window(), Qt::Key_Return);
    // A window still open and an editor still empty together show that neither Cancel nor OK was
    // pressed.
    QVERIFY(w.isLoaded());
    QVERIFY(editorBytes().isEmpty());
}

// Each row gives the two entries and the exact element expected. The text goes on a line of its
// own between the tags, and the address goes between single quotes.
void TestWizards::linkOk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("typed");
    // Nothing is required in this wizard: empty boxes still give a complete element, with an empty
    // address and an empty line for the text.
    QTest::newRow("both empty") << "" << "" << "<A HREF = '' >\r\n\r\n</A>";
    QTest::newRow("filled") << "Home" << "index.htm" << "<A HREF = 'index.htm' >\r\nHome\r\n</A>";
    // Signs such as +, %, ~, ( and { have a meaning of their own in key strings. They must come
    // out as plain characters, not as modifiers or named keys.
    QTest::newRow("signs") << "C++ and %fx ~{}" << "http://x/~me?a=1+2&(b)"
                           << "<A HREF = 'http://x/~me?a=1+2&(b)' >\r\nC++ and %fx ~{}\r\n</A>";
    // These characters have no key on a common keyboard layout, so they show that typing does not
    // depend on the layout.
    QTest::newRow("beyond the layout") << QString::fromUtf8("café 中") << QString::fromUtf8("é.htm")
                                       << QString::fromUtf8("<A HREF = 'é.htm' >\r\ncafé 中\r\n</A>");
}

void TestWizards::linkOk()
{
    QFETCH(QString, text);
    QFETCH(QString, source);
    QFETCH(QString, typed);
    // Fills both boxes by keyboard, presses OK with the mouse and follows the focus back to the
    // editor.
    form1().mnuInsertLink_Click();
    enter(form3().txtWord, text);
    enter(form3().txtSource, source);
    clickOn(form3().cmdOK);
    // The window must be gone as soon as the click returns, before the queue is waited for,
    // because the keys are meant for the editor and not for the wizard.
    QVERIFY(!form3().isLoaded());
    QVERIFY(waitForKeys());
    QCOMPARE(QString::fromUtf8(editorBytes()), typed);
    QVERIFY(form1().isLoaded());
    QCOMPARE(QApplication::focusWidget(), form1().txtNotepad);
    // Scintilla counts positions in bytes, as does the size of editorBytes(). A caret at the end
    // therefore matches even when the text holds é, which takes two bytes in UTF-8.
    QCOMPARE(form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), long(editorBytes().size()));
}

void TestWizards::linkClosesBeforeTyping()
{
    setEditorBytes("[]");
    // Position 1 lies between the two brackets, so the final comparison also shows that the
    // element goes in at the caret and leaves the text on both sides alone.
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1L);
    form1().mnuInsertLink_Click();
    form3().txtWord->setText(QStringLiteral("t"));
    // The listener is the connection's context object. When it goes out of scope the connection
    // ends with it, so the lambda cannot be called later with references to dead locals.
    QObject listener;
    bool wizardOpenWhileTyping = false;
    // The handler runs for each key press in the editor, and |= keeps a single true from being
    // overwritten by later keys.
    connect(form1().txtNotepad, &NotepadBox::KeyPress, &listener,
            [&](int &) { wizardOpenWhileTyping |= form3().isLoaded(); });
    form3().cmdOK_Click();
    QVERIFY(waitForKeys());
    QVERIFY(!wizardOpenWhileTyping);
    QCOMPARE(editorBytes(), QByteArray("[<A HREF = '' >\r\nt\r\n</A>]"));
    // A new window starts empty.
    form1().mnuInsertLink_Click();
    // The "t" set earlier must not come back: what was entered goes with the window.
    QVERIFY(form3().txtWord->text().isEmpty());
}

// Puts text in the box first, so that a Cancel acting like OK would leave a trace in the editor.
void TestWizards::linkCancel()
{
    form1().mnuInsertLink_Click();
    form3().txtWord->setText(QStringLiteral("lost"));
    clickOn(form3().cmdCancel);
    QVERIFY(!form3().isLoaded());
    // Waiting gives any wrongly queued keys time to land. Without it the editor could look empty
    // merely because it was read too soon.
    QVERIFY(waitForKeys());
    QVERIFY(editorBytes().isEmpty());
    QVERIFY(QTest::qWaitForWindowActive(form1().window()));
}

// The two flags are crossed because cancelling has two outcomes, depending on whether the editor's
// Open has run before. Picking a file gives the same address either way.
void TestWizards::linkBrowse_data()
{
    QTest::addColumn<bool>("afterOpen"); // an editor Open has switched CancelError on
    QTest::addColumn<bool>("pick");
    QTest::newRow("pick") << false << true;
    QTest::newRow("cancel before any Open") << false << false;
    QTest::newRow("pick after Open") << true << true;
    QTest::newRow("cancel after Open") << true << false;
}

void TestWizards::linkBrowse()
{
    QFETCH(bool, afterOpen);
    QFETCH(bool, pick);
    QTemporaryDir dir;
    // A name with characters that a URL must encode; the folder's own path is plain.
    const QString page = dir.filePath(QStringLiteral("my page \u00e9#1.htm"));
    // The space becomes %20, é becomes its two UTF-8 bytes %C3%A9, and # becomes %23, since a bare
    // # would start the fragment of a URL.
    const QString pageUrlPath = dir.path() + QStringLiteral("/my%20page%20%C3%A9%231.htm");
    writeFile(page, "x");
    if (afterOpen) {
        // The answer is arranged before the command, because the command does not return until its
        // dialog has been closed.
        modals().cancel();
        form1().mnuFileOpen_Click();
        QVERIFY(form1().cdbOpenSave.CancelError);
    }
    form1().mnuInsertLink_Click();
    form3().txtSource->setText(QStringLiteral("typed before"));
    QString title;
    // The function runs once the dialog is up. It notes the title and then answers the dialog in
    // place of the user.
    modals().then([&](QWidget *w) {
        title = w->windowTitle();
        if (pick) {
            w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(page);
            // The queued call lets this function return before the dialog closes, so the dialog is
            // not ended from inside its own handling.
            QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
        }
    });
    clickOn(form3().cmdBrowse);
    // With afterOpen, the cancelled Open dialog is counted too, which makes two.
    QCOMPARE(modals().seen().size(), afterOpen ? 2 : 1);
    // Browse sets no title of its own: it shows what the last command left.
    QCOMPARE(title, afterOpen ? QStringLiteral("File Open") : QStringLiteral("Open"));
    if (pick)
        QCOMPARE(form3().txtSource->text(), QStringLiteral("file://") + pageUrlPath);
    else if (afterOpen)
        QCOMPARE(form3().txtSource->text(), QStringLiteral("typed before"));
    else
        QCOMPARE(form3().txtSource->text(), QStringLiteral("file:///"));
}

// The wizard column selects the branch in the test, and typed is the text of an editor that holds
// nothing else.
void TestWizards::okAfterEditorClosed_data()
{
    QTest::addColumn<QString>("wizard");
    QTest::addColumn<QByteArray>("typed");
    QTest::newRow("Link Wizard") << "link" << QByteArray("<A HREF = '' >\r\nw\r\n</A>");
    // The title "t" entered in this wizard does not show up in the typed text. It only keeps the
    // question about a missing title from being asked.
    QTest::newRow("Body And Title") << "body" << QByteArray("<BODY>\r\n</BODY>\r\n</HTML>");
    QTest::newRow("HTML Wizard") << "html"
                                 << pageWith(QStringLiteral("<html lang=\"en\">"), {Viewport, "<title>t</title>"}).toUtf8();
}

// A wizard can outlive the editor it was opened from. The editor is closed first and OK pressed
// afterwards, through the handlers directly.
void TestWizards::okAfterEditorClosed()
{
    QFETCH(QString, wizard);
    QFETCH(QByteArray, typed);
    if (wizard == QLatin1String("link"))
        form1().mnuInsertLink_Click();
    else if (wizard == QLatin1String("body"))
        form1().mnuFormatBody_Click();
    else
        form1().mnuFileWiz_Click();
    form1().mnuFileExit_Click();
    QVERIFY(!form1().isLoaded());
    if (wizard == QLatin1String("link")) {
        form3().txtWord->setText(QStringLiteral("w"));
        form3().cmdOK_Click();
    } else if (wizard == QLatin1String("body")) {
        form5().txtTitle->setText(QStringLiteral("t"));
        form5().cmdWizNext_Click();
    } else {
        form4().txtTitle->setText(QStringLiteral("t"));
        form4().cmdOK_Click();
    }
    // The editor is loaded again as soon as OK returns, before the queue is waited for, so the
    // keys have a window to land in. Its caption is that of an untitled document.
    QVERIFY(form1().isLoaded());
    QCOMPARE(form1().caption(), Form1::DefaultTitle);
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), typed);
}

// Takes a snapshot of the editor's state and compares it after the item is chosen, and again after
// it is chosen a second time with the wizard already up.
void TestWizards::htmlWizardItemChangesNoState()
{
    Form1 &f = form1();
    QCOMPARE(f.mnuFileWiz->text(), QStringLiteral("HTML &Wizard"));
    // The item stands directly before Exit: the index of the one is the index of the other less
    // one.
    QCOMPARE(f.mnuFile->actions().indexOf(f.mnuFileWiz), f.mnuFile->actions().indexOf(f.mnuFileExit) - 1);
    // With some text in the editor, the comparison of states covers a document that could be lost,
    // not just an empty one.
    typeIntoEditor(QStringLiteral("kept"));
    QCOMPARE(f.caption(), Form1::DefaultTitle);
    // The defaulted comparison goes through each member, so a field added here is compared without
    // further work.
    struct State
    {
        QString caption, path;
        QList<qint16> flags;
        QList<bool> enabled;
        QByteArray text;
        bool operator==(const State &) const = default;
    };
    // The lambda reads the form anew on each call, so "before" stays a snapshot while later calls
    // give the current values.
    auto state = [&] {
        return State{f.caption(), f.strFilePath,
                     {f.intOpened, f.intAsked, f.intAfterSave, f.intSaved, f.intHasFile, f.intCanPaste},
                     {f.mnuFileClose->isEnabled(), f.mnuFileSave->isEnabled(), f.mnuFileSaveAs->isEnabled(),
                      f.mnuEditCut->isEnabled(), f.mnuEditCopy->isEnabled(), f.mnuEditPaste->isEnabled(),
                      f.mnuFileWiz->isEnabled()},
                     editorBytes()};
    };
    const State before = state();
    QVERIFY(f.mnuFileWiz->isEnabled());
    // Alt+F opens the File menu, W chooses the item.
    pressKey(f.window(), Qt::Key_F, Qt::AltModifier);
    // The menu opens through the event loop, so its visibility is polled. The W that follows goes
    // to the menu itself, because an open menu takes the keyboard.
    QTRY_VERIFY(f.mnuFile->isVisible());
    pressKey(f.mnuFile, Qt::Key_W);
    QTRY_VERIFY(form4().isLoaded());
    QVERIFY(QTest::qWaitForWindowActive(form4().window()));
    QVERIFY(state() == before);
    // Kept so that the second choice can be shown to give the same window object, not a new one
    // that looks alike.
    tk::FormWindow *shown = form4().window();
    enter(form4().txtTitle, QStringLiteral("half typed"));
    // Chosen again: the one window comes forward as it stands.
    f.mnuFileWiz->trigger();
    QCOMPARE(form4().window(), shown);
    QCOMPARE(form4().txtTitle->text(), QStringLiteral("half typed"));
    QVERIFY(state() == before);
    // After the page has been typed the item is still there and enabled.
    clickOn(form4().cmdOK);
    QVERIFY(waitForKeys());
    QVERIFY(f.mnuFileWiz->isEnabled());
    QVERIFY(f.mnuFile->actions().contains(f.mnuFileWiz));
}

// Pins the wizard as it opens for an untitled document: its defaults, geometry, font and tab
// order.
void TestWizards::htmlWizardLayout()
{
    form1().mnuFileWiz->trigger();
    Form4 &w = form4();
    QVERIFY(w.isLoaded());
    QCOMPARE(w.caption(), QStringLiteral("HTML Wizard"));
    QCOMPARE(w.window()->client()->size(), QSize(470, 380));
    QCOMPARE(w.Frame1->geometry(), QRect(16, 8, 438, 184));
    QCOMPARE(w.Frame2->geometry(), QRect(16, 200, 438, 129));
    QCOMPARE(w.txtTitle->geometry(), QRect(16, 40, 406, 21));
    QCOMPARE(w.cmdBrowseStyle->parentWidget(), static_cast<QWidget *>(w.Frame2));
    QCOMPARE(w.cmdOK->geometry(), QRect(256, 344, 81, 25));
    QCOMPARE(w.cmdCancel->geometry(), QRect(373, 344, 81, 25));
    QCOMPARE(w.Label1->text(), QStringLiteral("Enter The Title Of The Page"));
    QCOMPARE(w.chkViewport->text(), QStringLiteral("Phone-friendly"));
    QVERIFY(w.chkViewport->isChecked());
    // "en" depends on the default locale being C, as htmlWizardLanguageFromLocale shows for other
    // locales.
    QCOMPARE(w.txtLang->text(), QStringLiteral("en"));
    // An untitled page offers UTF-8 alone. A second entry appears when the open file has another
    // encoding, as in htmlWizardCharset.
    QCOMPARE(w.cboCharset->count(), 1);
    QCOMPARE(w.cboCharset->currentText(), QStringLiteral("UTF-8"));
    for (QWidget *box : {static_cast<QWidget *>(w.txtTitle), static_cast<QWidget *>(w.cmdOK)})
        QCOMPARE(box->font(), tk::dialogFont());
    QVERIFY(!w.cmdOK->isDefault() && !w.cmdOK->autoDefault());
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.txtTitle));
    const QList<QWidget *> chain{w.txtTitle, w.txtLang, w.cboCharset, w.chkViewport, w.txtDescription, w.txtStyle,
                                 w.cmdBrowseStyle, w.txtScript, w.cmdBrowseScript, w.cmdOK, w.cmdCancel};
    // Each widget is compared with its successor, so the eleven entries give ten checks. Stopping
    // at i + 1 keeps chain[i + 1] inside the list.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        QCOMPARE(nextTabStop(chain[i]), chain[i + 1]);
    // Enter in a box presses no button.
    enter(w.txtTitle, QStringLiteral("Home"));
    // The title is filled in first because OK refuses an empty one and keeps the window open. With
    // no title, an Enter that pressed OK would leave the window up as well.
    pressKey(w.window(), Qt::Key_Return);
    QVERIFY(w.isLoaded());
    QVERIFY(editorBytes().isEmpty());
}

// Each row gives the entries and the whole page expected from them. The head lines keep a fixed
// order: viewport, title, description, style sheet, script.
void TestWizards::htmlWizardOk_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("language"); // "-" leaves the default
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("styleSheet");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("viewport");
    QTest::addColumn<QString>("typed");
    const QString en = QStringLiteral("<html lang=\"en\">");
    // The smallest page: description, style sheet and script add no line at all when their boxes
    // are empty.
    QTest::newRow("title only") << "Home" << "-" << "" << "" << "" << true
                                << pageWith(en, {Viewport, "<title>Home</title>"});
    QTest::newRow("everything") << "Home" << "fr-CA" << "A page" << "site.css" << "app.js" << true
                                << pageWith("<html lang=\"fr-CA\">",
                                            {Viewport, "<title>Home</title>", "<meta name=\"description\" content=\"A page\">",
                                             "<link rel=\"stylesheet\" href=\"site.css\">",
                                             "<script src=\"app.js\" defer></script>"});
    QTest::newRow("not phone-friendly") << "Home" << "-" << "" << "" << "" << false
                                        << pageWith(en, {"<title>Home</title>"});
    // &, < and the double quote are replaced by their entities in both text and attributes, while
    // > stays as it is.
    QTest::newRow("escaped for HTML") << "Tom & Jerry <\"x\">" << "-" << "a \"b\" & <c>" << "" << "" << true
                                      << pageWith(en, {Viewport, "<title>Tom &amp; Jerry &lt;&quot;x&quot;></title>",
                                                       "<meta name=\"description\" content=\"a &quot;b&quot; &amp; &lt;c>\">"});
    // These signs steer key strings but mean nothing special in HTML, so they must pass through
    // both steps unchanged.
    QTest::newRow("signs of key strings") << "C++ ^%~{}()" << "-" << "+a {x 3}" << "" << "" << true
                                          << pageWith(en, {Viewport, "<title>C++ ^%~{}()</title>",
                                                           "<meta name=\"description\" content=\"+a {x 3}\">"});
    // Addresses are percent-encoded before they go into the page: a space becomes %20 and ä
    // becomes %C3%A4, its two UTF-8 bytes. The slash is kept.
    QTest::newRow("addresses made valid")
        << "Home" << "-" << "" << "my style.css" << QString::fromUtf8("js/ä b.js") << true
        << pageWith(en, {Viewport, "<title>Home</title>", "<link rel=\"stylesheet\" href=\"my%20style.css\">",
                         "<script src=\"js/%C3%A4%20b.js\" defer></script>"});
    // An address goes through HTML escaping as well, so & becomes &amp;, while the signs of the
    // query, ? and =, stay as typed.
    QTest::newRow("query in an address") << "Home" << "-" << "" << "https://x.test/a.css?v=1&w=2" << "" << true
                                         << pageWith(en, {Viewport, "<title>Home</title>",
                                                          "<link rel=\"stylesheet\" href=\"https://x.test/a.css?v=1&amp;w=2\">"});
    // Clearing the language box does not drop the attribute: the page gets an empty lang.
    QTest::newRow("no language") << "Home" << "" << "" << "" << "" << true
                                 << pageWith("<html lang=\"\">", {Viewport, "<title>Home</title>"});
    // Boxes that hold only blanks count as empty and give no head line.
    QTest::newRow("blank optional boxes") << "Home" << "-" << "  " << " " << " " << true
                                          << pageWith(en, {Viewport, "<title>Home</title>"});
    QTest::newRow("beyond the layout") << QString::fromUtf8("Café 中文") << "zh" << "" << "" << "" << true
                                       << pageWith("<html lang=\"zh\">", {Viewport, QString::fromUtf8("<title>Café 中文</title>")});
}

void TestWizards::htmlWizardOk()
{
    QFETCH(QString, title);
    QFETCH(QString, language);
    QFETCH(QString, description);
    QFETCH(QString, styleSheet);
    QFETCH(QString, script);
    QFETCH(bool, viewport);
    QFETCH(QString, typed);
    // Typed in the middle of a line: the page goes in at the caret.
    setEditorBytes("[]");
    // The caret stands between the brackets, so the page must end up surrounded by them.
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1L);
    form1().mnuFileWiz->trigger();
    Form4 &w = form4();
    enter(w.txtTitle, title);
    // The box already holds the default, so another language has to replace it. An empty language
    // clears the box.
    if (language != QLatin1String("-"))
        replace(w.txtLang, language);
    enter(w.txtDescription, description);
    enter(w.txtStyle, styleSheet);
    enter(w.txtScript, script);
    // The check box starts checked, so one click turns it off.
    if (!viewport)
        clickOn(w.chkViewport);
    QCOMPARE(w.chkViewport->isChecked(), viewport);
    QObject listener;
    bool wizardOpenWhileTyping = false;
    // Connected after the boxes are filled and just before OK, so it watches the keys that type
    // the page. One key arriving while the wizard is open is enough to fail.
    connect(form1().txtNotepad, &NotepadBox::KeyPress, &listener,
            [&](int &) { wizardOpenWhileTyping |= form4().isLoaded(); });
    clickOn(w.cmdOK);
    QVERIFY(!form4().isLoaded());
    QVERIFY(waitForKeys());
    QVERIFY(!wizardOpenWhileTyping);
    // A title is given in each row, so no notice may appear.
    QVERIFY(modals().seen().isEmpty());
    const QByteArray page = typed.toUtf8();
    QCOMPARE(editorBytes(), "[" + page + "]");
    QCOMPARE(QApplication::focusWidget(), form1().txtNotepad);
    // The caret on the empty line inside <main>: what the user types next lands there.
    const long inside = long(page.indexOf("<main>\r\n") + 9);
    QCOMPARE(form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), inside);
    typeIntoEditor(QStringLiteral("x"));
    // Typing a letter shows the same thing from the user's side: it fills the empty line and
    // leaves the tags around it alone.
    QVERIFY(editorBytes().contains("<main>\r\nx\r\n</main>"));
}

// A title of blanks is refused like an empty one. The Body And Title wizard differs here: a single
// blank counts as a title there.
void TestWizards::htmlWizardTitleRequired_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
}

void TestWizards::htmlWizardTitleRequired()
{
    QFETCH(QString, title);
    form1().mnuFileWiz->trigger();
    Form4 &w = form4();
    enter(w.txtTitle, title);
    enter(w.txtDescription, QStringLiteral("kept"));
    // The answer is set up before the click, because the notice holds up the click handler until
    // it is closed.
    modals().answer(QMessageBox::Ok);
    clickOn(w.cmdOK);
    QVERIFY(waitForKeys());
    QCOMPARE(modals().seen().size(), 1);
    const SeenModal &notice = modals().seen().first();
    // A dialog that no answer was arranged for is marked unexpected, so this ties the notice to
    // the answer above.
    QVERIFY(!notice.unexpected);
    QCOMPARE(notice.text, Form4::TitleNotice);
    QCOMPARE(notice.title, QStringLiteral("Corvanth"));
    QCOMPARE(notice.icon, int(QMessageBox::Information));
    QCOMPARE(notice.buttons.size(), 1);
    // A refused OK costs the user nothing: the window stays, the other boxes keep their text, and
    // the focus goes to the box that needs filling.
    QVERIFY(w.isLoaded());
    QVERIFY(editorBytes().isEmpty());
    QCOMPARE(w.txtDescription->text(), QStringLiteral("kept"));
    QCOMPARE(w.window()->focusWidget(), static_cast<QWidget *>(w.txtTitle));
}

void TestWizards::htmlWizardCancel_data()
{
    QTest::addColumn<bool>("closeButton"); // the title bar's close button rather than Cancel
    QTest::newRow("Cancel") << false;
    QTest::newRow("close button") << true;
}

// Both ways out must drop the entries without typing anything or asking anything.
void TestWizards::htmlWizardCancel()
{
    QFETCH(bool, closeButton);
    setEditorBytes("unchanged");
    form1().mnuFileWiz->trigger();
    enter(form4().txtTitle, QStringLiteral("lost"));
    if (closeButton)
        pressCloseButton(form4().window());
    else
        clickOn(form4().cmdCancel);
    QVERIFY(!form4().isLoaded());
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), QByteArray("unchanged"));
    QVERIFY(modals().seen().isEmpty());
    // A new window starts afresh.
    form1().mnuFileWiz->trigger();
    // Checking the defaults again shows that the dropped title is not carried over to the next
    // window.
    QVERIFY(form4().txtTitle->text().isEmpty());
    QVERIFY(form4().chkViewport->isChecked());
}

void TestWizards::htmlWizardBrowse_data()
{
    QTest::addColumn<QString>("which");     // style or script
    QTest::addColumn<bool>("documentFile"); // the editor holds a page opened from a file
    QTest::addColumn<QString>("picked");    // relative to the test's folder; empty cancels
    QTest::addColumn<QString>("address");   // "URL:" + path for a file URL of the test's folder
    // The address is relative to the folder of the open page. That page is site/index.htm, so
    // site/css/my style.css becomes css/my%20style.css.
    QTest::newRow("beside the page") << "style" << true << "site/css/my style.css" << "css/my%20style.css";
    // The script lies one folder above the page, hence the leading "../".
    QTest::newRow("above the page") << "script" << true << "app.js" << "../app.js";
    // An untitled document has no folder to be relative to, so the whole path is given as a file
    // URL.
    QTest::newRow("no page file") << "style" << false << "site/a b.css" << "URL:site/a%20b.css";
    // Cancelling leaves the box alone whether or not Open has run before, unlike the Link Wizard,
    // where a cancel before any Open rewrites the box.
    QTest::newRow("cancel before any Open") << "style" << false << "" << "typed before";
    QTest::newRow("cancel after Open") << "script" << true << "" << "typed before";
}

void TestWizards::htmlWizardBrowse()
{
    QFETCH(QString, which);
    QFETCH(bool, documentFile);
    QFETCH(QString, picked);
    QFETCH(QString, address);
    QTemporaryDir dir;
    // The folders must exist before the files are written into them.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("site/css")));
    for (const char *name : {"site/index.htm", "site/css/my style.css", "app.js", "site/a b.css"})
        writeFile(dir.filePath(QString::fromLatin1(name)), "x");
    if (documentFile) {
        modals().pickFile(dir.filePath(QStringLiteral("site/index.htm")));
        form1().mnuFileOpen_Click();
        // The caption shows the path of the open file, which confirms that the page is open before
        // the wizard looks for its folder.
        QCOMPARE(form1().caption(), dir.filePath(QStringLiteral("site/index.htm")));
    }
    form1().mnuFileWiz->trigger();
    Form4 &w = form4();
    // Both Browse buttons go through the same steps, so the row picks the box and the button that
    // belong together.
    QLineEdit *box = which == QLatin1String("style") ? w.txtStyle : w.txtScript;
    QPushButton *browse = which == QLatin1String("style") ? w.cmdBrowseStyle : w.cmdBrowseScript;
    enter(box, QStringLiteral("typed before"));
    QString filter;
    modals().then([&](QWidget *d) {
        // The filter is read while the dialog is still up, before it is answered. The expected
        // pattern depends on which button was used.
        filter = qobject_cast<QFileDialog *>(d)->selectedNameFilter();
        if (picked.isEmpty()) {
            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
            return;
        }
        d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(dir.filePath(picked));
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    clickOn(browse);
    QVERIFY(modals().done());
    // The dialog lists the files it looks for first.
    QVERIFY2(filter.contains(which == QLatin1String("style") ? QLatin1String("*.css") : QLatin1String("*.js")),
             qPrintable(filter));
    // The temporary folder is known only now, so the marker is replaced here. Its path is
    // percent-encoded with the slashes kept, and mid(4) skips the four characters of "URL:".
    if (address.startsWith(QLatin1String("URL:")))
        address = QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(dir.path(), "/")) +
                  QLatin1Char('/') + address.mid(4);
    QCOMPARE(box->text(), address);
    QVERIFY(w.isLoaded());
    // The editor's document is as it was.
    QCOMPARE(form1().caption(), documentFile ? dir.filePath(QStringLiteral("site/index.htm")) : Form1::DefaultTitle);
}

// The flags cover the two ways the wizard can meet a file in another encoding: the file is open
// before the wizard, or arrives while the wizard is up or has just been closed.
void TestWizards::htmlWizardCharset_data()
{
    QTest::addColumn<bool>("chooseUtf8");
    QTest::addColumn<bool>("openedWhileUp"); // the file opened while the wizard is open
    // The wizard closed by its close button just before the file is opened, its window
    // not yet deleted.
    QTest::addColumn<bool>("closedJustBefore");
    QTest::newRow("the page's own") << false << false << false;
    QTest::newRow("UTF-8 instead") << true << false << false;
    QTest::newRow("opened while the wizard is up") << false << true << false;
    QTest::newRow("opened while up, UTF-8 instead") << true << true << false;
    QTest::newRow("dropped just after the wizard closed") << false << true << true;
}

void TestWizards::htmlWizardCharset()
{
    QFETCH(bool, chooseUtf8);
    QFETCH(bool, openedWhileUp);
    QFETCH(bool, closedJustBefore);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.htm"));
    // Not UTF-8, declaring nothing: Windows-1252.
    writeFile(file, "caf\xe9\r\n");
    // Opened now, the wizard knows only the untitled document, so it offers one character set.
    // Opening the file below must add the second.
    if (openedWhileUp) {
        form1().mnuFileWiz->trigger();
        QCOMPARE(form4().cboCharset->count(), 1);
    }
    if (closedJustBefore) {
        // Dropped on the editor, it opens with no dialog, so no event loop runs between
        // the two and the closed window is not yet deleted.
        pressCloseButton(form4().window());
        QVERIFY(!form4().isLoaded());
        form1().txtNotepad_FileDropped(file);
    } else {
        modals().pickFile(file);
        form1().mnuFileOpen_Click();
    }
    // In this file 0xE9 is followed by a carriage return, which cannot continue a UTF-8 sequence,
    // so the bytes are not valid UTF-8.
    QCOMPARE(form1().pageEncoding.encoding, textencoding::Encoding::Windows1252);
    // The page is typed at the caret. With the caret at the start, the file's own text follows the
    // page directly.
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_DOCUMENTSTART);
    form1().mnuFileWiz->trigger();
    Form4 &w = form4();
    // The same list is expected whether this call brings the open wizard forward or makes a new
    // one. The file's own encoding comes first and is the one chosen.
    QCOMPARE(w.cboCharset->count(), 2);
    QCOMPARE(w.cboCharset->itemText(0), QStringLiteral("windows-1252"));
    QCOMPARE(w.cboCharset->itemText(1), QStringLiteral("UTF-8"));
    QCOMPARE(w.cboCharset->currentIndex(), 0);
    enter(w.txtTitle, QStringLiteral("T"));
    if (chooseUtf8) {
        // Tab from the language box to the choice, Down to the next entry.
        clickOn(w.txtLang);
        pressKey(w.window(), Qt::Key_Tab);
        QCOMPARE(w.window()->focusWidget(), static_cast<QWidget *>(w.cboCharset));
        pressKey(w.window(), Qt::Key_Down);
        QCOMPARE(w.cboCharset->currentText(), QStringLiteral("UTF-8"));
    }
    clickOn(w.cmdOK);
    QVERIFY(waitForKeys());
    // The page declares the names in lower case, although the list shows "UTF-8" in capitals.
    const QString charset = chooseUtf8 ? QStringLiteral("utf-8") : QStringLiteral("windows-1252");
    QCOMPARE(QString::fromUtf8(editorBytes()),
             pageWith(QStringLiteral("<html lang=\"en\">"), {Viewport, "<title>T</title>"}, charset) +
                 QString::fromUtf8("café\r\n"));
    // The choice reaches past the declaration: it also sets the encoding the document will be
    // saved in.
    QCOMPARE(form1().pageEncoding.encoding,
             chooseUtf8 ? textencoding::Encoding::Utf8 : textencoding::Encoding::Windows1252);
    // Saved, the page is in the encoding it declares.
    form1().mnuFileSave_Click();
    // Saving adds a line end to the text, so the file ends with one more CRLF than the editor
    // holds.
    QByteArray saved = editorBytes() + "\r\n";
    // The editor's bytes are UTF-8 whatever the file's encoding. In Windows-1252 the two bytes C3
    // A9 of é become the single byte E9.
    if (!chooseUtf8)
        saved.replace("\xc3\xa9", "\xe9");
    QCOMPARE(readFile(file), saved);
}

// The region is left out where it is the usual one for the language and kept where it is not:
// de_DE gives "de", but de_CH gives "de-CH". For Portuguese the usual region is Brazil, so pt_PT
// keeps its region and pt_BR does not.
void TestWizards::htmlWizardLanguageFromLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    // The C locale names no real language, and English is used for it.
    QTest::newRow("C") << "C" << "en";
    QTest::newRow("German") << "de_DE" << "de";
    QTest::newRow("Swiss German") << "de_CH" << "de-CH";
    QTest::newRow("Brazilian Portuguese") << "pt_BR" << "pt";
    QTest::newRow("European Portuguese") << "pt_PT" << "pt-PT";
    QTest::newRow("English, UK") << "en_GB" << "en-GB";
}

void TestWizards::htmlWizardLanguageFromLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    // The locale is set before the wizard opens, because the box is checked as it stands on
    // opening.
    QLocale::setDefault(QLocale(locale));
    // The default locale belongs to the whole process. The guard puts C back even when the
    // comparison below fails and returns early.
    auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    form1().mnuFileWiz->trigger();
    QCOMPARE(form4().txtLang->text(), language);
}

// Makes several pages through the wizard's window, saves each to a file, and has the checker read
// them all in one run. Without Java or the checker's jar it is skipped, not failed.
void TestWizards::htmlWizardPagesAreValid()
{
    const QString jar = checkerJar();
    const QString java = javaProgram();
    if (java.isEmpty())
        QSKIP("no Java here to run the Nu Html Checker");
    if (jar.isEmpty())
        QSKIP("no Nu Html Checker here: set VNU_JAR to its vnu.jar (npm install vnu-jar gives one)");
    struct Entry
    {
        QString title, language, description, styleSheet, script;
        bool viewport;
    };
    // The entries mirror the harder rows of htmlWizardOk: escaped signs, encoded addresses, no
    // viewport line, an empty language. "-" again leaves the default language.
    const QList<Entry> pages{
        {"Home", "-", "", "", "", true},
        {"Tom & Jerry <\"x\"> C++ ^%~{}()", "fr-CA", "a \"b\" & <c>", "my style.css",
         QString::fromUtf8("js/ä b.js"), true},
        {QString::fromUtf8("Café 中文"), "zh", "", "https://x.test/a.css?v=1&w=2", "/app.js", false},
        {"No language", "", " ", "", "", true},
    };
    QTemporaryDir dir;
    QStringList files;
    for (const Entry &e : pages) {
        // The editor is emptied for each round, otherwise a page would be typed into the one
        // before it.
        setEditorBytes(QByteArray());
        form1().mnuFileWiz->trigger();
        Form4 &w = form4();
        enter(w.txtTitle, e.title);
        if (e.language != QLatin1String("-"))
            replace(w.txtLang, e.language);
        enter(w.txtDescription, e.description);
        enter(w.txtStyle, e.styleSheet);
        enter(w.txtScript, e.script);
        if (!e.viewport)
            clickOn(w.chkViewport);
        clickOn(w.cmdOK);
        QVERIFY(waitForKeys());
        // The number is taken before the name is added to the list, so the files are page0.html to
        // page3.html.
        files << dir.filePath(QStringLiteral("page%1.html").arg(files.size()));
        writeFile(files.last(), editorBytes());
    }
    QProcess checker;
    // All files go to one process, so Java starts only once.
    checker.start(java, QStringList{QStringLiteral("-jar"), jar, QStringLiteral("--format"), QStringLiteral("json")} + files);
    // Allows the checker up to two minutes. Running past that fails the test.
    QVERIFY(checker.waitForFinished(120000));
    // The report is read from standard error. If it does not parse as a JSON object, the message
    // shows standard output instead.
    const QJsonDocument report = QJsonDocument::fromJson(checker.readAllStandardError());
    QVERIFY2(report.isObject(), checker.readAllStandardOutput().constData());
    // Valid with no warning: nothing reported at all, not even an informational note.
    const QJsonArray messages = report.object().value(QStringLiteral("messages")).toArray();
    // The messages are written to the log before the count is compared, so a failure shows what
    // the checker objected to.
    for (const QJsonValue &m : messages)
        qWarning("%s", QJsonDocument(m.toObject()).toJson(QJsonDocument::Compact).constData());
    QCOMPARE(messages.size(), 0);
    QCOMPARE(checker.exitCode(), 0);
}

// Checks the wizard as it opens, then the effect of choosing one option after the other.
void TestWizards::bodyWizardLayout()
{
    form1().mnuFormatBody->trigger();
    Form5 &w = form5();
    QCOMPARE(w.caption(), QStringLiteral("Form5"));
    QCOMPARE(w.window()->client()->size(), QSize(470, 303));
    QCOMPARE(w.Frame1->geometry(), QRect(64, 16, 337, 81));
    QCOMPARE(w.Frame2->geometry(), QRect(64, 144, 329, 113));
    QCOMPARE(w.txtTitle->geometry(), QRect(32, 46, 289, 19));
    QCOMPARE(w.colorTxt->geometry(), QRect(232, 16, 89, 25));
    QCOMPARE(w.srcText->geometry(), QRect(56, 88, 169, 19));
    QCOMPARE(w.cmdBrowseWiz->geometry(), QRect(248, 80, 73, 25));
    QCOMPARE(w.cmdWizNext->geometry(), QRect(128, 272, 81, 25));
    QCOMPARE(w.cmdWizCancel->geometry(), QRect(248, 272, 81, 25));
    QCOMPARE(w.Label3->text(), QStringLiteral("I Want A Coloured Background"));
    QCOMPARE(w.Label4->text(), QStringLiteral("I Want An Image As My Background"));
    QCOMPARE(w.sourcelbl->text(), QStringLiteral("Enter Source Path"));
    // The colour and source boxes cannot be used until their option is chosen, and neither option
    // is chosen at first.
    QVERIFY(!w.colorTxt->isEnabled() && !w.srcText->isEnabled() && !w.cmdBrowseWiz->isEnabled());
    QVERIFY(!w.sourcelbl->isEnabled());
    QVERIFY(!w.Option1->isChecked() && !w.Option2->isChecked());
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.txtTitle));
    QCOMPARE(nextTabStop(w.txtTitle), static_cast<QWidget *>(w.Option1));

    // Option2 then Option1: both sets enabled, colour chosen, the focus in the colour box.
    clickOn(w.Option2);
    // Choosing the image enables the source box and its button only.
    QVERIFY(w.srcText->isEnabled() && w.cmdBrowseWiz->isEnabled() && !w.colorTxt->isEnabled());
    clickOn(w.Option1);
    QVERIFY(!w.Option2->isChecked());
    // Choosing the colour afterwards does not disable the image's box and button again. Only the
    // two flags tell which choice counts.
    QVERIFY(w.srcText->isEnabled() && w.cmdBrowseWiz->isEnabled() && w.colorTxt->isEnabled());
    QCOMPARE(w.intColour, qint16(1));
    QCOMPARE(w.intImage, qint16(0));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.colorTxt));
    QVERIFY(!w.sourcelbl->isEnabled());
}

// The title question is asked only when the title is empty, and the source notice comes only when
// the image is chosen with an empty source. After a "yes", the element is typed only if the source
// box holds text. With a title it is typed in any case.
void TestWizards::bodyOk_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("answer");  // to the title question: yes, no, or "" when not asked
    QTest::addColumn<QString>("option");  // none, colour, image, image-then-colour
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("messages"); // title, source
    QTest::addColumn<QString>("typed");        // "-" when nothing is inserted and the window stays
    const QString tail = QStringLiteral("\r\n</BODY>\r\n</HTML>");
    using L = QStringList;
    QTest::newRow("title, no option") << "Doc" << "" << "none" << "" << "" << L{} << "<BODY>" + tail;
    // Only an entirely empty title brings the question, so one blank is enough here.
    QTest::newRow("blank title counts") << " " << "" << "none" << "" << "" << L{} << "<BODY>" + tail;
    QTest::newRow("no title, yes, no source") << "" << "yes" << "none" << "" << "" << L{"title"} << "-";
    // The colour does not help: after a "yes" it is the source box that decides, and it is empty.
    QTest::newRow("no title, yes, colour, no source") << "" << "yes" << "colour" << "red" << "" << L{"title"} << "-";
    QTest::newRow("no title, yes, image, no source") << "" << "yes" << "image" << "" << "" << L{"title", "source"}
                                                     << "-";
    QTest::newRow("no title, no") << "" << "no" << "none" << "" << "x.gif" << L{"title"} << "-";
    QTest::newRow("no title, no, image, no source") << "" << "no" << "image" << "" << "" << L{"title", "source"}
                                                    << "-";
    // The source box is filled, so a "yes" goes ahead. The ~ must land as a character and not as
    // the Enter key.
    QTest::newRow("no title, yes, source") << "" << "yes" << "image" << "" << "bg~1.gif" << L{"title"}
                                           << "<BODY BACKGROUND ='bg~1.gif'>" + tail;
    // Both boxes are filled, and the option chosen last decides. The source still matters, because
    // it is what lets the "yes" go ahead.
    QTest::newRow("image then colour uses colour") << "" << "yes" << "image-then-colour" << "#FF{0}" << "bg.gif"
                                                   << L{"title"} << "<BODY Color ='#FF{0}'>" + tail;
    // The notice about the empty source does not stop the insertion when there is a title.
    QTest::newRow("image, empty source, title") << "Doc" << "" << "image" << "" << "" << L{"source"}
                                                << "<BODY BACKGROUND =''>" + tail;
    QTest::newRow("colour, empty colour") << "Doc" << "" << "colour" << "" << "" << L{} << "<BODY Color =''>" + tail;
    QTest::newRow("colour") << "Doc" << "" << "colour" << "+red%" << "" << L{} << "<BODY Color ='+red%'>" + tail;
}

void TestWizards::bodyOk()
{
    QFETCH(QString, title);
    QFETCH(QString, answer);
    QFETCH(QString, option);
    QFETCH(QString, colour);
    QFETCH(QString, source);
    QFETCH(QStringList, messages);
    QFETCH(QString, typed);
    form1().mnuFormatBody_Click();
    Form5 &w = form5();
    enter(w.txtTitle, title);
    // "none" matches no branch, so neither option is clicked and both boxes stay disabled.
    if (option == QLatin1String("colour")) {
        clickOn(w.Option1);
    } else if (option == QLatin1String("image")) {
        clickOn(w.Option2);
    } else if (option == QLatin1String("image-then-colour")) {
        clickOn(w.Option2);
        clickOn(w.Option1);
    }
    // These go in after the options are clicked, because the options decide which boxes can be
    // typed into. The others are filled directly by enter().
    enter(w.colorTxt, colour);
    enter(w.srcText, source);
    // Answers are used in the order they are set up, so the one for the title question comes
    // before the one for the source notice.
    if (!answer.isEmpty())
        modals().answer(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No);
    if (messages.contains(QStringLiteral("source")))
        modals().answer(QMessageBox::Cancel); // either button goes on the same way
    clickOn(w.cmdWizNext);
    QVERIFY(waitForKeys());

    QStringList shown;
    for (const SeenModal &m : modals().seen()) {
        QVERIFY(!m.unexpected);
        QCOMPARE(m.title, QStringLiteral("Corvanth"));
        QCOMPARE(m.icon, int(QMessageBox::Information));
        // A text that is neither of the two known ones is kept as it is, so the comparison below
        // shows the wording of a dialog nobody expected.
        shown << (m.text == Form5::TitleQuestion ? QStringLiteral("title")
                  : m.text == Form5::SourceNotice ? QStringLiteral("source")
                                                  : m.text);
    }
    // Comparing the lists checks the order of the dialogs as well as their number.
    QCOMPARE(shown, messages);
    if (typed == QLatin1String("-")) {
        QVERIFY(w.isLoaded());
        QVERIFY(editorBytes().isEmpty());
        // "No" sends the user back to the title box. Where the source notice came up as well, the
        // focus is not checked.
        if (answer == QLatin1String("no") && !messages.contains(QStringLiteral("source")))
            QCOMPARE(w.window()->focusWidget(), static_cast<QWidget *>(w.txtTitle));
    } else {
        QVERIFY(!w.isLoaded());
        QCOMPARE(QString::fromUtf8(editorBytes()), typed);
    }
}

// The image choice is kept outside the window. After closing and reopening, neither the option nor
// its box shows it, yet OK still takes the image path.
void TestWizards::bodyChoiceOutlivesWindow()
{
    form1().mnuFormatBody_Click();
    clickOn(form5().Option2);
    form5().window()->close();
    QVERIFY(!form5().isLoaded());
    QVERIFY(editorBytes().isEmpty());
    form1().mnuFormatBody_Click();
    QVERIFY(!form5().Option2->isChecked());
    QVERIFY(!form5().srcText->isEnabled());
    form5().txtTitle->setText(QStringLiteral("Doc"));
    modals().answer(QMessageBox::Ok);
    form5().cmdWizNext_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(modals().seen().size(), 1);
    // The notice comes up although Option2 looks unchecked, which shows that the earlier choice is
    // still in force.
    QCOMPARE(modals().seen()[0].text, Form5::SourceNotice);
    QCOMPARE(editorBytes(), QByteArray("<BODY BACKGROUND =''>\r\n</BODY>\r\n</HTML>"));
}

// Goes through Browse twice, first picking a file and then cancelling, and follows what each
// leaves in the source box.
void TestWizards::bodyBrowse()
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("bg.gif"));
    writeFile(image, "GIF89a");
    // The editor's dialog has raised errors on cancel since this Open; the wizard's has not.
    modals().cancel();
    form1().mnuFileOpen_Click();
    form1().mnuFormatBody_Click();
    clickOn(form5().Option2);
    QString title;
    modals().then([&](QWidget *w) {
        title = w->windowTitle();
        w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(image);
        QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
    });
    clickOn(form5().cmdBrowseWiz);
    // This dialog has a title of its own and does not inherit "File Open" from the command before
    // it, as the Link Wizard's dialog does.
    QCOMPARE(title, QStringLiteral("Choose File"));
    // The path goes in as it is, with no file URL made of it.
    QCOMPARE(form5().srcText->text(), image);

    // A cancelled dialog replaces the picked path with the list of patterns.
    modals().cancel();
    form5().cmdBrowseWiz_Click();
    QCOMPARE(form5().srcText->text(), QStringLiteral("*.jpg;*.gif;*.bmp"));
    // That text lets an untitled OK go ahead, as the image path.
    modals().answer(QMessageBox::Yes);
    // No title was entered, so the question comes and "yes" is the answer. The patterns count as a
    // source, so the element is typed with them.
    form5().cmdWizNext_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), QByteArray("<BODY BACKGROUND ='*.jpg;*.gif;*.bmp'>\r\n</BODY>\r\n</HTML>"));
}

// A title is set first, so that a Cancel acting like OK would insert the element.
void TestWizards::bodyCancelCloses()
{
    form1().mnuFormatBody_Click();
    form5().txtTitle->setText(QStringLiteral("Doc"));
    clickOn(form5().cmdWizCancel);
    QVERIFY(!form5().isLoaded());
    QVERIFY(waitForKeys());
    QVERIFY(editorBytes().isEmpty());
    QVERIFY(modals().seen().isEmpty());
}

namespace {

// Pastes text into the focused box of a wizard as the user would: the clipboard, then
// Ctrl+V to the window.
void pasteInto(QLineEdit *box, const QString &text)
{
    // The key press goes to the window and from there to the focused widget, so the focus has to
    // be set before it.
    box->setFocus();
    QApplication::clipboard()->setText(text);
    QTest::keyClick(box->window()->windowHandle(), Qt::Key_V, Qt::ControlModifier);
}

} // namespace

void TestWizards::controlCharactersLandAsTyped_data()
{
    QTest::addColumn<QString>("wizard");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QByteArray>("landed");
    // The literals are broken after the hex escapes because a following c, d, e or f would be read
    // as another digit of the escape. The length is given because the text contains a zero
    // character, which would otherwise end it.
    const QString controls = QString::fromLatin1("a\0b\x07" "c\x1b" "d\x0b" "e\x0c" "f\x7f" "g\th", 14);
    const QByteArray bytes("a\0b\x07" "c\x1b" "d\x0b" "e\x0c" "f\x7f" "g\th", 14);
    // The characters must arrive as bytes in the document. A tab or an escape among them may not
    // act as the key of that name.
    QTest::newRow("link text") << "link-text" << controls << QByteArray("<A HREF = '' >\r\n" + bytes + "\r\n</A>");
    QTest::newRow("link source") << "link-source" << controls << QByteArray("<A HREF = '" + bytes + "' >\r\n\r\n</A>");
    QTest::newRow("background image") << "body-image" << controls
                                      << QByteArray("<BODY BACKGROUND ='" + bytes + "'>\r\n</BODY>\r\n</HTML>");
    QTest::newRow("background colour") << "body-colour" << controls
                                       << QByteArray("<BODY Color ='" + bytes + "'>\r\n</BODY>\r\n</HTML>");
}

void TestWizards::controlCharactersLandAsTyped()
{
    QFETCH(QString, wizard);
    QFETCH(QString, entered);
    QFETCH(QByteArray, landed);
    // Chosen by the row below. The four rows then share one path: paste, press OK, compare.
    QLineEdit *box = nullptr;
    QPushButton *ok = nullptr;
    if (wizard.startsWith(QLatin1String("link"))) {
        form1().mnuInsertLink_Click();
        box = wizard == QLatin1String("link-text") ? form3().txtWord : form3().txtSource;
        ok = form3().cmdOK;
    } else {
        form1().mnuFormatBody_Click();
        Form5 &w = form5();
        // A title keeps the question from coming up, since no answer is arranged for it.
        QTest::keyClicks(w.txtTitle, QStringLiteral("T"));
        // The option enables the box that belongs to it, and the box must be enabled before it can
        // take the focus and the paste.
        QTest::mouseClick(wizard == QLatin1String("body-image") ? w.Option2 : w.Option1, Qt::LeftButton);
        box = wizard == QLatin1String("body-image") ? w.srcText : w.colorTxt;
        ok = w.cmdWizNext;
    }
    pasteInto(box, entered);
    // Checked before OK, so that a character lost in pasting is told apart from one lost in
    // typing.
    QCOMPARE(box->text(), entered);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), landed);
}

void TestWizards::longLinkTextLandsWhole()
{
    form1().mnuInsertLink_Click();
    // A megabyte pasted is kept whole, not cut without a word.
    QString megabyte;
    // Each word is 6 characters long with its blank, so the loop stops after 174763 words at
    // 1048578 characters, the first size not below 1048576.
    for (int i = 0; megabyte.size() < (1 << 20); ++i)
        megabyte += QStringLiteral("word%1 ").arg(i % 10);
    pasteInto(form3().txtWord, megabyte);
    QCOMPARE(form3().txtWord->text().size(), megabyte.size());

    // The longest text the old box took lands exactly.
    const QString text = megabyte.left(32767);
    // The paste goes in at the caret, so the megabyte has to be removed first.
    form3().txtWord->clear();
    pasteInto(form3().txtWord, text);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(form3().cmdOK, Qt::LeftButton);
    // Its speed is measured in the benchmark; here only that it lands, and exactly.
    QTRY_VERIFY_WITH_TIMEOUT(keys::KeyQueue::instance().isIdle(), 120000);
    qInfo("32767 characters of link text landed in %lld ms", timer.elapsed());
    // The text is plain ASCII, so its Latin-1 bytes equal the UTF-8 bytes in the editor.
    QCOMPARE(editorBytes(), "<A HREF = '' >\r\n" + text.toLatin1() + "\r\n</A>");
}

// "what" is the beginning of the expected report, which names the thing that could not be typed.
// An empty typedAfter, as for the skeleton, ends the test after the report.
void TestWizards::keysThatCannotBeMadeAreReported_data()
{
    QTest::addColumn<QString>("command"); // link, html, body, heading, skeleton
    QTest::addColumn<QString>("what");
    QTest::addColumn<QByteArray>("typedAfter"); // once key strings parse again
    QTest::newRow("link wizard") << "link" << "The link" << QByteArray("[<A HREF = 'a.htm' >\r\nword\r\n</A>]");
    QTest::newRow("HTML wizard") << "html" << "The page"
                                 << "[" + pageWith(QStringLiteral("<html lang=\"en\">"), {Viewport, "<title>Home</title>"}).toUtf8() +
                                        "]";
    QTest::newRow("body wizard") << "body" << "The body element"
                                 << QByteArray("[<BODY>\r\n</BODY>\r\n</HTML>]");
    QTest::newRow("heading") << "heading" << "The heading" << QByteArray("[<H3>\r\n</H3>]");
    QTest::newRow("skeleton") << "skeleton" << "The page skeleton" << QByteArray();
}

// A key string that cannot be turned into keystrokes ends nothing: the handler says what
// could not be typed, types nothing, and a wizard keeps what was entered in it.
void TestWizards::keysThatCannotBeMadeAreReported()
{
    QFETCH(QString, command);
    QFETCH(QString, what);
    QFETCH(QByteArray, typedAfter);
    setEditorBytes("[]");
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1L);
    // The command is kept as a function because it runs twice: once with failing key strings and
    // once with working ones.
    std::function<void()> run;
    if (command == QLatin1String("link")) {
        form1().mnuInsertLink->trigger();
        enter(form3().txtWord, QStringLiteral("word"));
        enter(form3().txtSource, QStringLiteral("a.htm"));
        run = [] { clickOn(form3().cmdOK); };
    } else if (command == QLatin1String("body")) {
        form1().mnuFormatBody->trigger();
        enter(form5().txtTitle, QStringLiteral("Title"));
        run = [] { clickOn(form5().cmdWizNext); };
    } else if (command == QLatin1String("html")) {
        form1().mnuFileWiz->trigger();
        enter(form4().txtTitle, QStringLiteral("Home"));
        run = [] { clickOn(form4().cmdOK); };
    } else if (command == QLatin1String("heading")) {
        // Headings and the skeleton have no window, so the menu item itself is the whole command.
        run = [] { form1().mnuHeading3->trigger(); };
    } else {
        run = [] { form1().mnuInsertHTML->trigger(); };
    }
    {
        // The braces limit the failure to this one run. The wait for the dialog is inside them, so
        // key strings keep failing until the report has been answered.
        FailingKeyStrings failing;
        modals().answer(QMessageBox::Ok);
        run();
        QTRY_VERIFY(modals().done());
    }
    QVERIFY(waitForKeys());
    QCOMPARE(modals().seen().size(), 1);
    const SeenModal &report = modals().seen().first();
    QVERIFY(!report.unexpected);
    QCOMPARE(report.icon, int(QMessageBox::Warning));
    // The report must carry the parser's own message as well as the name of the thing, so that the
    // cause is not lost.
    QVERIFY2(report.text.startsWith(what) && report.text.contains(QStringLiteral("unmatched {")),
             qPrintable(report.text));
    // Not even the beginning of the text may land. The brackets show that the document is
    // unchanged.
    QCOMPARE(editorBytes(), QByteArray("[]"));
    QVERIFY(form1().isLoaded());
    // The wizard stays open with its entries, unlike after a successful OK, so the user can try
    // again without typing them anew.
    if (command == QLatin1String("link")) {
        QVERIFY(form3().isLoaded());
        QCOMPARE(form3().txtWord->text(), QStringLiteral("word"));
        QCOMPARE(form3().txtSource->text(), QStringLiteral("a.htm"));
    } else if (command == QLatin1String("body")) {
        QVERIFY(form5().isLoaded());
        QCOMPARE(form5().txtTitle->text(), QStringLiteral("Title"));
    } else if (command == QLatin1String("html")) {
        QVERIFY(form4().isLoaded());
        QCOMPARE(form4().txtTitle->text(), QStringLiteral("Home"));
    }
    if (typedAfter.isEmpty())
        return;
    // What was kept is typed by the same click once key strings parse again.
    run();
    // The second run sets up no dialog answer and uses the same caret position, so the text lands
    // between the brackets.
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), typedAfter);
}

QUILLARY_TEST_MAIN(TestWizards)
#include "tst_wizards.moc"
