// The Link Wizard and the Body And Title wizard, driven through their windows.
#include "testsupport.h"

#include "wizards/form3.h"
#include "wizards/form5.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QClipboard>
#include <QElapsedTimer>
#include <QRadioButton>

using namespace testsupport;

namespace {

// What the user entered in a box: clicked into it and typed. A box the user cannot type
// into now (disabled) holds what was typed while it could be.
void enter(QLineEdit *box, const QString &text)
{
    if (!box->isEnabled()) {
        box->setText(text);
        return;
    }
    clickOn(box);
    QCOMPARE(box->window()->focusWidget(), static_cast<QWidget *>(box));
    typeText(box->window(), text);
    QCOMPARE(box->text(), text);
}

std::vector<keys::KeyStroke> failingParser(const QString &)
{
    throw keys::KeyStringError("unmatched {");
}

// Every key string fails to parse while it lives.
struct FailingKeyStrings
{
    FailingKeyStrings() { keys::setKeyStringParser(&failingParser); }
    ~FailingKeyStrings() { keys::setKeyStringParser(nullptr); }
};

} // namespace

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
    QVERIFY(!w.cmdOK->isDefault() && !w.cmdOK->autoDefault());
    QVERIFY(!w.cmdCancel->isDefault() && !w.cmdCancel->autoDefault());
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.txtWord));
    QCOMPARE(nextTabStop(w.txtWord), static_cast<QWidget *>(w.txtSource));
    QCOMPARE(nextTabStop(w.txtSource), static_cast<QWidget *>(w.cmdBrowse));
    QCOMPARE(nextTabStop(w.cmdBrowse), static_cast<QWidget *>(w.cmdCancel));
    QCOMPARE(nextTabStop(w.cmdCancel), static_cast<QWidget *>(w.cmdOK));
    // Enter in a box presses no button.
    pressKey(w.window(), Qt::Key_Return);
    QVERIFY(w.isLoaded());
    QVERIFY(editorBytes().isEmpty());
}

void TestWizards::linkOk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("typed");
    QTest::newRow("both empty") << "" << "" << "<A HREF = '' >\r\n\r\n</A>";
    QTest::newRow("filled") << "Home" << "index.htm" << "<A HREF = 'index.htm' >\r\nHome\r\n</A>";
    QTest::newRow("signs") << "C++ and %fx ~{}" << "http://x/~me?a=1+2&(b)"
                           << "<A HREF = 'http://x/~me?a=1+2&(b)' >\r\nC++ and %fx ~{}\r\n</A>";
    QTest::newRow("beyond the layout") << QString::fromUtf8("café 中") << QString::fromUtf8("é.htm")
                                       << QString::fromUtf8("<A HREF = 'é.htm' >\r\ncafé 中\r\n</A>");
}

void TestWizards::linkOk()
{
    QFETCH(QString, text);
    QFETCH(QString, source);
    QFETCH(QString, typed);
    form1().mnuInsertLink_Click();
    enter(form3().txtWord, text);
    enter(form3().txtSource, source);
    clickOn(form3().cmdOK);
    QVERIFY(!form3().isLoaded());
    QVERIFY(waitForKeys());
    QCOMPARE(QString::fromUtf8(editorBytes()), typed);
    QVERIFY(form1().isLoaded());
    QCOMPARE(QApplication::focusWidget(), form1().txtNotepad);
    QCOMPARE(form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), long(editorBytes().size()));
}

void TestWizards::linkClosesBeforeTyping()
{
    setEditorBytes("[]");
    form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1L);
    form1().mnuInsertLink_Click();
    form3().txtWord->setText(QStringLiteral("t"));
    QObject listener;
    bool wizardOpenWhileTyping = false;
    connect(form1().txtNotepad, &NotepadBox::KeyPress, &listener,
            [&](int &) { wizardOpenWhileTyping |= form3().isLoaded(); });
    form3().cmdOK_Click();
    QVERIFY(waitForKeys());
    QVERIFY(!wizardOpenWhileTyping);
    QCOMPARE(editorBytes(), QByteArray("[<A HREF = '' >\r\nt\r\n</A>]"));
    // A new window starts empty.
    form1().mnuInsertLink_Click();
    QVERIFY(form3().txtWord->text().isEmpty());
}

void TestWizards::linkCancel()
{
    form1().mnuInsertLink_Click();
    form3().txtWord->setText(QStringLiteral("lost"));
    clickOn(form3().cmdCancel);
    QVERIFY(!form3().isLoaded());
    QVERIFY(waitForKeys());
    QVERIFY(editorBytes().isEmpty());
    QVERIFY(QTest::qWaitForWindowActive(form1().window()));
}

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
    const QString pageUrlPath = dir.path() + QStringLiteral("/my%20page%20%C3%A9%231.htm");
    writeFile(page, "x");
    if (afterOpen) {
        modals().cancel();
        form1().mnuFileOpen_Click();
        QVERIFY(form1().cdbOpenSave.CancelError);
    }
    form1().mnuInsertLink_Click();
    form3().txtSource->setText(QStringLiteral("typed before"));
    QString title;
    modals().then([&](QWidget *w) {
        title = w->windowTitle();
        if (pick) {
            w->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(page);
            QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
        }
    });
    clickOn(form3().cmdBrowse);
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

void TestWizards::okAfterEditorClosed_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("Link Wizard") << true;
    QTest::newRow("Body And Title") << false;
}

void TestWizards::okAfterEditorClosed()
{
    QFETCH(bool, link);
    if (link)
        form1().mnuInsertLink_Click();
    else
        form1().mnuFormatBody_Click();
    form1().mnuFileExit_Click();
    QVERIFY(!form1().isLoaded());
    if (link) {
        form3().txtWord->setText(QStringLiteral("w"));
        form3().cmdOK_Click();
    } else {
        form5().txtTitle->setText(QStringLiteral("t"));
        form5().cmdWizNext_Click();
    }
    QVERIFY(form1().isLoaded());
    QCOMPARE(form1().caption(), Form1::DefaultTitle);
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), link ? QByteArray("<A HREF = '' >\r\nw\r\n</A>") : QByteArray("<BODY>\r\n</BODY>\r\n</HTML>"));
}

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
    QVERIFY(!w.colorTxt->isEnabled() && !w.srcText->isEnabled() && !w.cmdBrowseWiz->isEnabled());
    QVERIFY(!w.sourcelbl->isEnabled());
    QVERIFY(!w.Option1->isChecked() && !w.Option2->isChecked());
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.txtTitle));
    QCOMPARE(nextTabStop(w.txtTitle), static_cast<QWidget *>(w.Option1));

    // Option2 then Option1: both sets enabled, colour chosen, the focus in the colour box.
    clickOn(w.Option2);
    QVERIFY(w.srcText->isEnabled() && w.cmdBrowseWiz->isEnabled() && !w.colorTxt->isEnabled());
    clickOn(w.Option1);
    QVERIFY(!w.Option2->isChecked());
    QVERIFY(w.srcText->isEnabled() && w.cmdBrowseWiz->isEnabled() && w.colorTxt->isEnabled());
    QCOMPARE(w.intColour, qint16(1));
    QCOMPARE(w.intImage, qint16(0));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.colorTxt));
    QVERIFY(!w.sourcelbl->isEnabled());
}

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
    QTest::newRow("blank title counts") << " " << "" << "none" << "" << "" << L{} << "<BODY>" + tail;
    QTest::newRow("no title, yes, no source") << "" << "yes" << "none" << "" << "" << L{"title"} << "-";
    QTest::newRow("no title, yes, colour, no source") << "" << "yes" << "colour" << "red" << "" << L{"title"} << "-";
    QTest::newRow("no title, yes, image, no source") << "" << "yes" << "image" << "" << "" << L{"title", "source"}
                                                     << "-";
    QTest::newRow("no title, no") << "" << "no" << "none" << "" << "x.gif" << L{"title"} << "-";
    QTest::newRow("no title, no, image, no source") << "" << "no" << "image" << "" << "" << L{"title", "source"}
                                                    << "-";
    QTest::newRow("no title, yes, source") << "" << "yes" << "image" << "" << "bg~1.gif" << L{"title"}
                                           << "<BODY BACKGROUND ='bg~1.gif'>" + tail;
    QTest::newRow("image then colour uses colour") << "" << "yes" << "image-then-colour" << "#FF{0}" << "bg.gif"
                                                   << L{"title"} << "<BODY Color ='#FF{0}'>" + tail;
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
    if (option == QLatin1String("colour")) {
        clickOn(w.Option1);
    } else if (option == QLatin1String("image")) {
        clickOn(w.Option2);
    } else if (option == QLatin1String("image-then-colour")) {
        clickOn(w.Option2);
        clickOn(w.Option1);
    }
    enter(w.colorTxt, colour);
    enter(w.srcText, source);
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
        shown << (m.text == Form5::TitleQuestion ? QStringLiteral("title")
                  : m.text == Form5::SourceNotice ? QStringLiteral("source")
                                                  : m.text);
    }
    QCOMPARE(shown, messages);
    if (typed == QLatin1String("-")) {
        QVERIFY(w.isLoaded());
        QVERIFY(editorBytes().isEmpty());
        if (answer == QLatin1String("no") && !messages.contains(QStringLiteral("source")))
            QCOMPARE(w.window()->focusWidget(), static_cast<QWidget *>(w.txtTitle));
    } else {
        QVERIFY(!w.isLoaded());
        QCOMPARE(QString::fromUtf8(editorBytes()), typed);
    }
}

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
    QCOMPARE(modals().seen()[0].text, Form5::SourceNotice);
    QCOMPARE(editorBytes(), QByteArray("<BODY BACKGROUND =''>\r\n</BODY>\r\n</HTML>"));
}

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
    QCOMPARE(title, QStringLiteral("Choose File"));
    QCOMPARE(form5().srcText->text(), image);

    modals().cancel();
    form5().cmdBrowseWiz_Click();
    QCOMPARE(form5().srcText->text(), QStringLiteral("*.jpg;*.gif;*.bmp"));
    // That text lets an untitled OK go ahead, as the image path.
    modals().answer(QMessageBox::Yes);
    form5().cmdWizNext_Click();
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), QByteArray("<BODY BACKGROUND ='*.jpg;*.gif;*.bmp'>\r\n</BODY>\r\n</HTML>"));
}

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
    const QString controls = QString::fromLatin1("a\0b\x07" "c\x1b" "d\x0b" "e\x0c" "f\x7f" "g\th", 14);
    const QByteArray bytes("a\0b\x07" "c\x1b" "d\x0b" "e\x0c" "f\x7f" "g\th", 14);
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
    QLineEdit *box = nullptr;
    QPushButton *ok = nullptr;
    if (wizard.startsWith(QLatin1String("link"))) {
        form1().mnuInsertLink_Click();
        box = wizard == QLatin1String("link-text") ? form3().txtWord : form3().txtSource;
        ok = form3().cmdOK;
    } else {
        form1().mnuFormatBody_Click();
        Form5 &w = form5();
        QTest::keyClicks(w.txtTitle, QStringLiteral("T"));
        QTest::mouseClick(wizard == QLatin1String("body-image") ? w.Option2 : w.Option1, Qt::LeftButton);
        box = wizard == QLatin1String("body-image") ? w.srcText : w.colorTxt;
        ok = w.cmdWizNext;
    }
    pasteInto(box, entered);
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
    for (int i = 0; megabyte.size() < (1 << 20); ++i)
        megabyte += QStringLiteral("word%1 ").arg(i % 10);
    pasteInto(form3().txtWord, megabyte);
    QCOMPARE(form3().txtWord->text().size(), megabyte.size());

    // The longest text the old box took lands exactly.
    const QString text = megabyte.left(32767);
    form3().txtWord->clear();
    pasteInto(form3().txtWord, text);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(form3().cmdOK, Qt::LeftButton);
    // Its speed is measured in the benchmark; here only that it lands, and exactly.
    QTRY_VERIFY_WITH_TIMEOUT(keys::KeyQueue::instance().isIdle(), 120000);
    qInfo("32767 characters of link text landed in %lld ms", timer.elapsed());
    QCOMPARE(editorBytes(), "<A HREF = '' >\r\n" + text.toLatin1() + "\r\n</A>");
}

void TestWizards::keysThatCannotBeMadeAreReported_data()
{
    QTest::addColumn<QString>("command"); // link, body, heading, skeleton
    QTest::addColumn<QString>("what");
    QTest::addColumn<QByteArray>("typedAfter"); // once key strings parse again
    QTest::newRow("link wizard") << "link" << "The link" << QByteArray("[<A HREF = 'a.htm' >\r\nword\r\n</A>]");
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
    } else if (command == QLatin1String("heading")) {
        run = [] { form1().mnuHeading3->trigger(); };
    } else {
        run = [] { form1().mnuInsertHTML->trigger(); };
    }
    {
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
    QVERIFY2(report.text.startsWith(what) && report.text.contains(QStringLiteral("unmatched {")),
             qPrintable(report.text));
    QCOMPARE(editorBytes(), QByteArray("[]"));
    QVERIFY(form1().isLoaded());
    if (command == QLatin1String("link")) {
        QVERIFY(form3().isLoaded());
        QCOMPARE(form3().txtWord->text(), QStringLiteral("word"));
        QCOMPARE(form3().txtSource->text(), QStringLiteral("a.htm"));
    } else if (command == QLatin1String("body")) {
        QVERIFY(form5().isLoaded());
        QCOMPARE(form5().txtTitle->text(), QStringLiteral("Title"));
    }
    if (typedAfter.isEmpty())
        return;
    // What was kept is typed by the same click once key strings parse again.
    run();
    QVERIFY(waitForKeys());
    QCOMPARE(editorBytes(), typedAfter);
}

QUILLARY_TEST_MAIN(TestWizards)
#include "tst_wizards.moc"
