// The editor box as a text box: what keys, Undo and Redo do to the text and the focus.
#include "testsupport.h"

#include "box/largearrays.h"
#include "box/notepadaccessible.h"
#include "toolkit/toolbar.h"
#include "preview/previewfile.h"
#include "wizards/form4.h"
#include "wizards/form5.h"

#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QKeySequence>
#include <QMimeData>
#include <QRadioButton>

#include <cstring>
#include <optional>

// Offscreen no assistive client can come; the platform's accessibility is switched on as
// a client's arrival does, which no public call does.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

class TestTextBox : public EditorSuite
{
    Q_OBJECT
private Q_SLOTS:
    void keys_data();
    void keys();
    void fileDrop_data();
    void fileDrop();
    void textDropLeavesNoDropCaret();
    void accessibleTextEvents_data();
    void accessibleTextEvents();
    void noClientNoCounting();
    void accessibleNames_data();
    void accessibleNames();
    void focusedToolbarButtonShowsIt();
    void keysPressTheFocusedToolbarButton_data();
    void keysPressTheFocusedToolbarButton();
    void changesTellWhatTheyLeftAlone_data();
    void changesTellWhatTheyLeftAlone();
    void largeArraysTakeOverFreedPages_data();
    void largeArraysTakeOverFreedPages();
    void typingInALongLineKeepsNoFreedArrays();
};

namespace {

// A step of a row: "type:TEXT" types the text, "key:SEQUENCE" presses the keys of a
// QKeySequence on the window, "heading1" chooses Format > Heading > 1 and waits for the
// snippet, "send:KEYS" types a key string by keystroke insertion, "caret:N" puts the caret
// at byte N, "select:A-B" selects bytes A to B, "clip:TEXT" puts the text on the
// clipboard, and "mark" starts counting events.
void runStep(const QString &step)
{
    if (step.startsWith(QLatin1String("send:"))) {
        keys::SendKeys(step.mid(5));
        QVERIFY(waitForKeys());
        return;
    }
    if (step.startsWith(QLatin1String("clip:"))) {
        QGuiApplication::clipboard()->setText(step.mid(5));
        return;
    }
    if (step.startsWith(QLatin1String("select:"))) {
        const QStringList range = step.mid(7).split(QLatin1Char('-'));
        form1().txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, range[0].toULong(), range[1].toLong());
        return;
    }
    Form1 &f = form1();
    QWindow *window = f.window()->windowHandle();
    if (step.startsWith(QLatin1String("type:"))) {
        typeIntoEditor(step.mid(5));
    } else if (step.startsWith(QLatin1String("key:"))) {
        const QKeyCombination combination = QKeySequence(step.mid(4))[0];
        QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
    } else if (step == QLatin1String("heading1")) {
        f.mnuHeading1->trigger();
        QVERIFY(waitForKeys());
    } else if (step.startsWith(QLatin1String("caret:"))) {
        f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, step.mid(6).toULong());
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// Drags the data onto the editor box and drops it there, as a drag from another program
// arrives: enter, move, drop on the viewport at a point. Returns the drop's answer.
struct DropAnswer
{
    bool enterAccepted = false;
    Qt::DropAction enterAction = Qt::IgnoreAction;
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

DropAnswer dropOnBox(QMimeData *data, QPoint at, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction)
{
    QWidget *viewport = form1().txtNotepad->viewport();
    DropAnswer answer;
    QDragEnterEvent enter(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    answer.enterAccepted = enter.isAccepted();
    answer.enterAction = enter.dropAction();
    QDragMoveEvent move(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(at), offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    answer.accepted = drop.isAccepted();
    answer.action = drop.dropAction();
    return answer;
}

// What an assistive client hears of the editor box's text: "insert OFFSET TEXT" and
// "remove OFFSET TEXT".
QStringList g_heard;
QObject *g_listenedTo = nullptr;

void hear(QAccessibleEvent *event)
{
    if (event->object() != g_listenedTo)
        return;
    if (event->type() == QAccessible::TextInserted) {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        g_heard << QStringLiteral("insert %1 %2").arg(e->changePosition()).arg(e->textInserted());
    } else if (event->type() == QAccessible::TextRemoved) {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        g_heard << QStringLiteral("remove %1 %2").arg(e->changePosition()).arg(e->textRemoved());
    } else if (event->type() == QAccessible::TextUpdated) {
        g_heard << QStringLiteral("updated");
    }
}

// An assistive client listening to one object while it lives.
struct ClientListening
{
    explicit ClientListening(QObject *object)
    {
        g_heard.clear();
        g_listenedTo = object;
        QAccessible::installUpdateHandler(hear);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    }
    ~ClientListening()
    {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        g_listenedTo = nullptr;
    }
};

} // namespace

void TestTextBox::keys_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("after");
    // Counted from the "mark" step on.
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("keyPresses");
    // The object name of the widget with the focus at the end.
    QTest::addColumn<QString>("focus");
    // The title of the menu open at the end, if any.
    QTest::addColumn<QString>("menu");
    QTest::addColumn<bool>("previewShown");

    using L = QStringList;
    const QByteArray heading = "<H1>\r\n</H1>";
    QTest::newRow("typing, one Undo") << QByteArray() << L{"type:hello world", "mark", "key:Ctrl+Z"} << QByteArray()
                                      << 1 << 1 << "txtNotepad" << "" << false;
    QTest::newRow("typing, Undo, Redo") << QByteArray() << L{"type:hello world", "mark", "key:Ctrl+Z", "key:Ctrl+Y"}
                                        << QByteArray("hello world") << 2 << 2 << "txtNotepad" << "" << false;
    QTest::newRow("typing, Undo, Redo, Undo")
        << QByteArray() << L{"type:hello world", "mark", "key:Ctrl+Z", "key:Ctrl+Y", "key:Ctrl+Z"} << QByteArray() << 3
        << 3 << "txtNotepad" << "" << false;
    QTest::newRow("typing over lines, one Undo")
        << QByteArray("x") << L{"caret:1", "type:ab\rcd", "mark", "key:Ctrl+Z"} << QByteArray("x") << 1 << 1
        << "txtNotepad" << "" << false;
    QTest::newRow("snippet after typing, one Undo")
        << QByteArray() << L{"type:ab", "heading1", "mark", "key:Ctrl+Z"} << QByteArray("ab") << 1 << 1
        << "txtNotepad" << "" << false;
    QTest::newRow("snippet, Undo, Undo, Redo, Redo")
        << QByteArray() << L{"type:ab", "heading1", "mark", "key:Ctrl+Z", "key:Ctrl+Z", "key:Ctrl+Y", "key:Ctrl+Y"}
        << "ab" + heading << 4 << 4 << "txtNotepad" << "" << false;
    QTest::newRow("typing after a snippet, one Undo")
        << QByteArray() << L{"heading1", "type:cd", "mark", "key:Ctrl+Z"} << heading << 1 << 1 << "txtNotepad" << ""
        << false;
    QTest::newRow("Insert, then typing") << QByteArray("abcdefghij") << L{"caret:0", "mark", "key:Ins", "type:xy"}
                                         << QByteArray("xyabcdefghij") << 2 << 2 << "txtNotepad" << "" << false;
    QTest::newRow("Insert, then a heading") << QByteArray("abcdefghij") << L{"caret:0", "key:Ins", "mark", "heading1"}
                                            << heading + "abcdefghij" << 10 << 10 << "txtNotepad" << "" << false;
    QTest::newRow("Insert twice, then typing")
        << QByteArray("abc") << L{"caret:1", "key:Ins", "key:Ins", "mark", "type:x"} << QByteArray("axbc") << 1 << 1
        << "txtNotepad" << "" << false;
    QTest::newRow("Alt with a free letter") << QByteArray("ab") << L{"caret:2", "mark", "key:Alt+Q", "key:Alt+Z"}
                                            << QByteArray("ab") << 0 << 0 << "txtNotepad" << "" << false;
    QTest::newRow("Alt with a free digit") << QByteArray("ab") << L{"caret:2", "mark", "key:Alt+7"}
                                           << QByteArray("ab") << 0 << 0 << "txtNotepad" << "" << false;
    QTest::newRow("Alt with a menu's key") << QByteArray("ab") << L{"caret:2", "mark", "key:Alt+E"}
                                           << QByteArray("ab") << 0 << 0 << "" << "&Edit" << false;
    // A tab is a character: its key raises KeyPress as a letter's does.
    QTest::newRow("Tab types a tab") << QByteArray("ab") << L{"caret:1", "mark", "key:Tab"} << QByteArray("a\tb") << 1
                                     << 1 << "txtNotepad" << "" << false;
    QTest::newRow("Ctrl+Tab reaches Preview") << QByteArray("ab") << L{"mark", "key:Ctrl+Tab"} << QByteArray("ab") << 0
                                              << 0 << "cmd1" << "" << false;
    QTest::newRow("Ctrl+Tab, Ctrl+Shift+Tab, back in the box")
        << QByteArray("ab") << L{"caret:2", "mark", "key:Ctrl+Tab", "key:Ctrl+Shift+Backtab", "type:c"}
        << QByteArray("abc") << 1 << 1 << "txtNotepad" << "" << false;
    QTest::newRow("Ctrl+Shift+Tab from the box, Ctrl+Tab back")
        << QByteArray("ab") << L{"caret:2", "mark", "key:Ctrl+Shift+Backtab", "key:Ctrl+Tab", "type:c"}
        << QByteArray("abc") << 1 << 1 << "txtNotepad" << "" << false;
    QTest::newRow("Ctrl+Tab twice reaches the toolbar")
        << QByteArray("ab") << L{"mark", "key:Ctrl+Tab", "key:Ctrl+Tab"} << QByteArray("ab") << 0 << 0
        << "Toolbar1_New" << "" << false;
    QTest::newRow("round the tab order, past the disabled Save")
        << QByteArray("ab") << L{"caret:2", "mark", "key:Ctrl+Tab", "key:Tab", "key:Tab", "key:Tab", "type:c"}
        << QByteArray("abc") << 1 << 1 << "txtNotepad" << "" << false;
    QTest::newRow("Ctrl+Tab, then Space opens the preview")
        << QByteArray("ab") << L{"mark", "key:Ctrl+Tab", "key:Space"} << QByteArray("ab") << 0 << 0 << "" << ""
        << true;
    QTest::newRow("Ctrl+Tab, then Enter opens the preview")
        << QByteArray("ab") << L{"mark", "key:Ctrl+Tab", "key:Return"} << QByteArray("ab") << 0 << 0 << "" << ""
        << true;
}

void TestTextBox::keys()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, after);
    QFETCH(int, changes);
    QFETCH(int, keyPresses);
    QFETCH(QString, focus);
    QFETCH(QString, menu);
    QFETCH(bool, previewShown);
    Form1 &f = form1();
    NotepadBox *box = f.txtNotepad;
    box->setBytes(before);
    QObject listener;
    int changeCount = 0, keyPressCount = 0;
    bool counting = false;
    connect(box, &NotepadBox::Change, &listener, [&] { changeCount += counting; });
    connect(box, &NotepadBox::KeyPress, &listener, [&](int &) { keyPressCount += counting; });
    QFile::remove(previewfile::path());
    for (const QString &step : steps) {
        if (step == QLatin1String("mark"))
            counting = true;
        else
            runStep(step);
        if (QTest::currentTestFailed())
            return;
    }
    QCoreApplication::processEvents();
    QCOMPARE(box->bytes(), after);
    QCOMPARE(changeCount, changes);
    QCOMPARE(keyPressCount, keyPresses);
    // Without a file of its own every change rewrites the preview file.
    if (changes > 0)
        QCOMPARE(readFile(previewfile::path()), after + "\r\n");
    if (!focus.isEmpty()) {
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    }
    auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(popup ? popup->title() : QString(), menu);
    if (popup)
        QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
    if (previewShown)
        QTRY_VERIFY(forming().isLoaded() && forming().window()->isVisible());
    else
        QVERIFY(!forming().isLoaded());
}

void TestTextBox::fileDrop_data()
{
    QTest::addColumn<QByteArray>("typed"); // typed first, so the text is unsaved
    // Files of the drop, in order: "page.htm" and "other.htm" are pages, "fifo" a named
    // pipe, "folder" a folder.
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<int>("answer"); // the prompt's answer; 0 when none is expected
    QTest::addColumn<QString>("opened"); // the file opened, or none
    QTest::addColumn<QString>("refusal"); // the error box's reason, if one is expected

    using L = QStringList;
    QTest::newRow("a page, empty editor") << QByteArray() << L{"page.htm"} << 0 << "page.htm" << "";
    QTest::newRow("a page over unsaved text, Cancel") << QByteArray("<p>mine") << L{"page.htm"}
                                                      << int(QMessageBox::Cancel) << "" << "";
    QTest::newRow("a page over unsaved text, No") << QByteArray("<p>mine") << L{"page.htm"} << int(QMessageBox::No)
                                                  << "page.htm" << "";
    QTest::newRow("two pages: the first opens") << QByteArray() << L{"other.htm", "page.htm"} << 0 << "other.htm"
                                                << "";
    QTest::newRow("a named pipe") << QByteArray() << L{"fifo"} << 0 << "" << "it is not a regular file: it is a named pipe";
    QTest::newRow("a folder") << QByteArray() << L{"folder"} << 0 << "" << "it is a folder";
    QTest::newRow("a named pipe over unsaved text, No")
        << QByteArray("<p>mine") << L{"fifo"} << int(QMessageBox::No) << "" << "it is not a regular file";
}

// A file dropped from a file manager opens as a file chosen in File > Open does.
void TestTextBox::fileDrop()
{
    QFETCH(QByteArray, typed);
    QFETCH(QStringList, dropped);
    QFETCH(int, answer);
    QFETCH(QString, opened);
    QFETCH(QString, refusal);
    Form1 &f = form1();
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("page.htm")), "<html>page</html>\n");
    writeFile(dir.filePath(QStringLiteral("other.htm")), "<html>other</html>\r\n");
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    typeIntoEditor(QString::fromLatin1(typed));
    const QByteArray before = editorBytes();

    QList<QUrl> urls;
    for (const QString &name : dropped)
        urls << QUrl::fromLocalFile(dir.filePath(name));
    auto *data = new QMimeData;
    data->setUrls(urls);
    // File managers offer the names as text too; the drop is still a file.
    data->setText(dir.filePath(dropped.first()));
    if (answer != 0)
        modals().answer(QMessageBox::StandardButton(answer));
    if (!refusal.isEmpty())
        modals().answer(QMessageBox::Ok);
    const DropAnswer a = dropOnBox(data, QPoint(20, 10));
    QVERIFY(a.enterAccepted);
    QCOMPARE(a.enterAction, Qt::CopyAction);
    QVERIFY(a.accepted);
    QCOMPARE(a.action, Qt::CopyAction);
    QTRY_VERIFY(modals().done());
    QCoreApplication::processEvents();

    const QList<SeenModal> &seen = modals().seen();
    int next = 0;
    if (answer != 0) {
        QVERIFY(seen.size() > next);
        QCOMPARE(seen[next].text, QStringLiteral("Do you Want To Save Changes?"));
        ++next;
    }
    if (!refusal.isEmpty()) {
        QVERIFY(seen.size() > next);
        QVERIFY2(seen[next].text.contains(refusal), qPrintable(seen[next].text));
        QVERIFY2(seen[next].text.contains(QDir::toNativeSeparators(dir.filePath(dropped.first()))),
                 qPrintable(seen[next].text));
        ++next;
    }
    QCOMPARE(seen.size(), next);
    if (opened.isEmpty()) {
        const bool emptied = answer == int(QMessageBox::No);
        QCOMPARE(editorBytes(), emptied ? QByteArray() : before);
        QCOMPARE(f.caption(), Form1::DefaultTitle);
        QCOMPARE(f.intHasFile, qint16(0));
        QVERIFY(!f.mnuFileSave->isEnabled());
        QVERIFY(!f.Toolbar1->Buttons(3)->Enabled());
        // Cancel stops before the open begins; otherwise it has begun, as in Open.
        QCOMPARE(f.mnuFileClose->isEnabled(), answer != int(QMessageBox::Cancel));
        return;
    }
    const QString path = dir.filePath(opened);
    QCOMPARE(editorBytes(), readFile(path));
    QCOMPARE(f.caption(), path);
    QCOMPARE(f.intHasFile, qint16(1));
    QCOMPARE(f.intOpened, qint16(1));
    QCOMPARE(f.intSaved, qint16(0));
    QCOMPARE(f.strFilePath, path);
    QVERIFY(f.mnuFileSave->isEnabled());
    QVERIFY(f.mnuFileClose->isEnabled());
    QVERIFY(f.Toolbar1->Buttons(3)->Enabled());
    // The document is that file's own: Save writes there without asking.
    typeIntoEditor(QStringLiteral("x"));
    f.mnuFileSave_Click();
    QCOMPARE(readFile(path), editorBytes() + "\r\n");
    QVERIFY(modals().seen().size() == next);
}

// Text dropped from another program goes in at the drop point, as before, and the caret
// drawn afterwards is where typing goes: Scintilla's drop caret is gone.
void TestTextBox::textDropLeavesNoDropCaret()
{
    NotepadBox *box = form1().txtNotepad;
    box->setBytes("<p></p>");
    box->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    const int x = int(box->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 3L));
    const int y = int(box->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, 3L));
    const int lineHeight = int(box->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
    auto *data = new QMimeData;
    data->setText(QStringLiteral(" o"));
    const DropAnswer a = dropOnBox(data, QPoint(x + 1, y + lineHeight / 2), Qt::CopyAction);
    QVERIFY(a.accepted);
    QCOMPARE(box->bytes(), QByteArray("<p> o</p>"));
    // The caret blinks; keep it drawn for the look at the screen.
    box->SendScintilla(QsciScintillaBase::SCI_SETCARETPERIOD, 0UL);
    box->SendScintilla(QsciScintillaBase::SCI_SETCARETWIDTH, 2UL);
    box->SendScintilla(QsciScintillaBase::SCI_SETSEL, 5UL, 5L);
    // Nothing drawn at the drop point, where no caret is: a space follows it, so its column
    // of pixels shows the paper only.
    const QImage shown = box->viewport()->grab().toImage();
    const QColor caret = QColor::fromRgb(QRgb(box->SendScintilla(QsciScintillaBase::SCI_GETCARETFORE) & 0xffffff));
    const QColor caretRgb(caret.blue(), caret.green(), caret.red());
    const int dropX = x;
    const int caretX = int(box->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 5L));
    auto columnHasCaret = [&](int column) {
        int n = 0;
        for (int row = y + 2; row < y + lineHeight - 2; ++row)
            n += shown.pixelColor(column, row) == caretRgb;
        return n >= lineHeight - 6;
    };
    QVERIFY(columnHasCaret(caretX));
    QVERIFY(!columnHasCaret(dropX));
    // Typing goes where the caret is drawn.
    typeIntoEditor(QStringLiteral("!"));
    QCOMPARE(box->bytes(), QByteArray("<p> o!</p>"));
}

void TestTextBox::accessibleTextEvents_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QByteArray>("after");

    using L = QStringList;
    // Offsets count UTF-16 units: "\u20ac" is three bytes and one unit, an emoji two units.
    const QByteArray euro = "\xe2\x82\xac";
    const QByteArray emoji = "\xf0\x9f\x98\x80";
    QTest::newRow("typing") << euro + " x" << L{"caret:5", "type:ab"} << L{"insert 3 a", "insert 4 b"}
                            << euro + " xab";
    QTest::newRow("typing after an emoji") << emoji << L{"caret:4", "type:a\r"}
                                           << L{"insert 2 a", "insert 3 \r\n"} << emoji + "a\r\n";
    QTest::newRow("typing over a selection") << QByteArray("abcd") << L{"select:1-3", "type:X"}
                                             << L{"remove 1 bc", "insert 1 X"} << QByteArray("aXd");
    QTest::newRow("Backspace and Delete") << euro + "abc" << L{"caret:4", "key:Backspace", "key:Delete"}
                                          << L{"remove 1 a", "remove 1 b"} << euro + "c";
    QTest::newRow("a snippet") << euro << L{"caret:3", "send:<b>"} << L{"insert 1 <", "insert 2 b", "insert 3 >"}
                               << euro + "<b>";
    QTest::newRow("a heading over a selection")
        << QByteArray("xyz") << L{"select:0-2", "heading1"}
        << L{"remove 0 xy", "insert 0 <", "insert 1 H", "insert 2 1", "insert 3 >", "insert 4 \r\n", "insert 6 <",
             "insert 7 /", "insert 8 H", "insert 9 1", "insert 10 >"}
        << QByteArray("<H1>\r\n</H1>z");
    QTest::newRow("a paste") << euro + "ab" << L{"caret:4", "clip:p\u00e9", "key:Ctrl+V"} << L{"insert 2 p\u00e9"}
                             << euro + "ap\xc3\xa9" "b";
    QTest::newRow("a paste over a selection") << QByteArray("abcd") << L{"select:1-3", "clip:XY", "key:Ctrl+V"}
                                              << L{"remove 1 bc", "insert 1 XY"} << QByteArray("aXYd");
    QTest::newRow("Cut") << euro + "abc" << L{"select:3-5", "send:^X"} << L{"remove 1 ab"} << euro + "c";
    QTest::newRow("Undo of typing") << euro + " " << L{"caret:4", "type:hello", "key:Ctrl+Z"}
                                    << L{"insert 2 h", "insert 3 e", "insert 4 l", "insert 5 l", "insert 6 o",
                                         "remove 2 hello"}
                                    << euro + " ";
    QTest::newRow("Undo and Redo of typing") << QByteArray("ab") << L{"caret:1", "type:xyz", "key:Ctrl+Z", "key:Ctrl+Y"}
                                             << L{"insert 1 x", "insert 2 y", "insert 3 z", "remove 1 xyz", "insert 1 xyz"}
                                             << QByteArray("axyzb");
    QTest::newRow("Undo of deleting forwards and backwards")
        << QByteArray("abcdef") << L{"caret:3", "key:Delete", "key:Delete", "key:Backspace", "key:Ctrl+Z"}
        << L{"remove 3 d", "remove 3 e", "remove 2 c", "insert 2 ce", "insert 3 d"} << QByteArray("abcdef");
    QTest::newRow("Undo and Redo of a paste over a selection")
        << QByteArray("abcd") << L{"select:1-3", "clip:XY", "key:Ctrl+V", "key:Ctrl+Z", "key:Ctrl+Y"}
        << L{"remove 1 bc", "insert 1 XY", "remove 1 XY", "insert 1 bc", "remove 1 bc", "insert 1 XY"}
        << QByteArray("aXYd");
}

// Every change of the box's text reaches a listening client as insert and remove events,
// with the offsets and the text as the client counts them, once the change is made.
void TestTextBox::accessibleTextEvents()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, heard);
    QFETCH(QByteArray, after);
    NotepadBox *box = form1().txtNotepad;
    box->setBytes(before);
    ClientListening client(box);
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(box)->textInterface();
    // The client reads the text as each event comes: the event's text is there.
    QStringList mismatches;
    QObject listener;
    connect(box, &NotepadBox::Change, &listener, [&] {
        if (!g_heard.isEmpty() && g_heard.last().startsWith(QLatin1String("insert"))) {
            const QStringList parts = g_heard.last().split(QLatin1Char(' '));
            const int offset = parts[1].toInt();
            const QString inserted = g_heard.last().section(QLatin1Char(' '), 2);
            if (text->text(offset, offset + int(inserted.size())) != inserted)
                mismatches << g_heard.last();
        }
    });
    for (const QString &step : steps) {
        runStep(step);
        if (QTest::currentTestFailed())
            return;
    }
    QCoreApplication::processEvents();
    QCOMPARE(box->bytes(), after);
    QCOMPARE(g_heard, heard);
    QCOMPARE(mismatches, QStringList());
}

// Without a listening client the box asks its accessible interface nothing: no index of
// character offsets is made, whatever is typed, pasted or undone.
void TestTextBox::noClientNoCounting()
{
    NotepadBox *box = form1().txtNotepad;
    QVERIFY(!QAccessible::isActive());
    // The box answers through its own interface: Scintilla's counts the characters up to
    // the caret after every key, client or none.
    QVERIFY(dynamic_cast<NotepadAccessible *>(QAccessible::queryAccessibleInterface(box)));
    box->setBytes("\xe2\x82\xac\r\nline two\r\n");
    box->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    typeIntoEditor(QStringLiteral("abc"));
    QGuiApplication::clipboard()->setText(QStringLiteral("XY"));
    pressKey(form1().window(), Qt::Key_V, Qt::ControlModifier);
    pressKey(form1().window(), Qt::Key_Z, Qt::ControlModifier);
    form1().mnuHeading1->trigger();
    QVERIFY(waitForKeys());
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_GETLINECHARACTERINDEX), long(QsciScintillaBase::SC_LINECHARACTERINDEX_NONE));
    // A client that comes then is answered at once.
    {
        ClientListening client(box);
        typeIntoEditor(QStringLiteral("z"));
        QCOMPARE(g_heard.size(), 1);
        // In UTF-16 units, as the client counts: the euro sign is one.
        QCOMPARE(g_heard.first(), QStringLiteral("insert %1 z").arg(QString::fromUtf8(box->bytes()).size() - 1));
        // An edit under way when the client leaves: Scintilla inserts, the edit is complete
        // only once its Change has been raised, after the client has gone.
        box->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 0UL, "gone");
    }
    QCoreApplication::processEvents();
    QVERIFY(box->bytes().startsWith("gone"));
    // The next client hears of its own edits only.
    ClientListening next(box);
    box->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    typeIntoEditor(QStringLiteral("y"));
    QCOMPARE(g_heard, QStringList{QStringLiteral("insert %1 y").arg(QString::fromUtf8(box->bytes()).size() - 1)});
}

void TestTextBox::accessibleNames_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control"); // object name; "Toolbar1 N" for a toolbar button
    QTest::addColumn<QString>("name");
    QTest::newRow("editor box") << "Form1" << "txtNotepad" << "HTML source";
    QTest::newRow("toolbar New") << "Form1" << "Toolbar1 1" << "New HTML File";
    QTest::newRow("toolbar Open") << "Form1" << "Toolbar1 2" << "Open HTML File ";
    QTest::newRow("toolbar Save") << "Form1" << "Toolbar1 3" << "Save Changes";
    QTest::newRow("title box") << "Form5" << "txtTitle" << "Enter The Title Of The Document";
    QTest::newRow("colour option") << "Form5" << "Option1" << "I Want A Coloured Background";
    QTest::newRow("colour box") << "Form5" << "colorTxt" << "Background Colour";
    QTest::newRow("image option") << "Form5" << "Option2" << "I Want An Image As My Background";
    QTest::newRow("image path box") << "Form5" << "srcText" << "Enter Source Path";
    QTest::newRow("page title box") << "Form4" << "txtTitle" << "Enter The Title Of The Page";
    QTest::newRow("language box") << "Form4" << "txtLang" << "Language";
    QTest::newRow("character set") << "Form4" << "cboCharset" << "Character Set";
    QTest::newRow("style sheet box") << "Form4" << "txtStyle" << "Style Sheet";
    QTest::newRow("style sheet Browse") << "Form4" << "cmdBrowseStyle" << "Browse For A Style Sheet";
    QTest::newRow("script Browse") << "Form4" << "cmdBrowseScript" << "Browse For A Script";
    for (int level = 1; level <= 6; ++level)
        QTest::addRow("heading %d", level) << "Form1" << QStringLiteral("Heading %1").arg(level)
                                           << QStringLiteral("Heading %1").arg(level);
    QTest::newRow("browser view") << "Forming" << "WebBrowser1" << "Page preview";
    QTest::newRow("address box") << "Forming" << "Combo1" << "Address";
}

void TestTextBox::accessibleNames()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QWidget *widget = nullptr;
    if (control.startsWith(QLatin1String("Heading "))) {
        // An item of the Heading submenu, as the menu offers it to a screen reader.
        const int level = control.section(QLatin1Char(' '), 1).toInt();
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(form1().mnuFormatHeading);
        QVERIFY(menu);
        QCOMPARE(menu->childCount(), 6);
        QAccessibleInterface *item = menu->child(level - 1);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::MenuItem);
        QCOMPARE(item->text(QAccessible::Name), name);
        QCOMPARE(item->parent()->object(), static_cast<QObject *>(form1().mnuFormatHeading));
        QCOMPARE(menu->indexOfChild(item), level - 1);
        QCOMPARE(item->text(QAccessible::Accelerator), QStringLiteral("Alt+%1").arg(level));
        // The caption stays the digit, and pressing the item through the interface types
        // its heading.
        auto *action = qobject_cast<QAction *>(item->object());
        QCOMPARE(action->text(), QStringLiteral("&%1").arg(level));
        item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(waitForKeys());
        QCOMPARE(editorBytes(), QStringLiteral("<H%1>\r\n</H%1>").arg(level).toLatin1());
        return;
    }
    if (window == QLatin1String("Forming")) {
        forming().show();
        widget = forming().window()->findChild<QWidget *>(control);
    } else if (window == QLatin1String("Form4")) {
        form4().show();
        widget = form4().window()->findChild<QWidget *>(control);
    } else if (window == QLatin1String("Form5")) {
        form5().show();
        widget = form5().window()->findChild<QWidget *>(control);
    } else if (control.startsWith(QLatin1String("Toolbar1 "))) {
        widget = form1().Toolbar1->widgetFor(control.section(QLatin1Char(' '), 1).toInt());
    } else {
        widget = form1().window()->findChild<QWidget *>(control);
    }
    QVERIFY(widget);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    // A box's text is its value, no longer its name.
    if (auto *box = qobject_cast<QComboBox *>(widget)) {
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QCOMPARE(iface->text(QAccessible::Value), box->currentText());
        QVERIFY(!box->currentText().isEmpty());
    }
    // What the user sees stays as it was.
    if (auto *option = qobject_cast<QRadioButton *>(widget))
        QCOMPARE(option->text(), control);
    if (window == QLatin1String("Form5"))
        form5().unload();
    if (window == QLatin1String("Forming"))
        forming().unload();
    if (window == QLatin1String("Form4"))
        form4().unload();
}

// A toolbar button reached by the keyboard shows that it has the focus: its picture fills
// the button, so the frame is drawn round the picture's edge.
void TestTextBox::focusedToolbarButtonShowsIt()
{
    Form1 &f = form1();
    QWidget *newButton = f.Toolbar1->widgetFor(1);
    QWindow *window = f.window()->windowHandle();
    const QImage before = newButton->grab().toImage();
    QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), newButton);
    const QImage focused = newButton->grab().toImage();
    QCOMPARE(focused.size(), before.size());
    // Pixels of the button's edge, round the picture, that changed.
    int edgeChanged = 0;
    const QSize picture = f.Toolbar1->iconSize();
    const QRect inside(QPoint((before.width() - picture.width()) / 2, (before.height() - picture.height()) / 2), picture);
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (!inside.adjusted(1, 1, -1, -1).contains(x, y))
                edgeChanged += before.pixel(x, y) != focused.pixel(x, y);
    QVERIFY2(edgeChanged >= 2 * (before.width() + before.height()), qPrintable(QString::number(edgeChanged)));
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), f.cmd1);
    QCOMPARE(newButton->grab().toImage(), before);
}

void TestTextBox::keysPressTheFocusedToolbarButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

// Reached by the keyboard, the Open button opens the open dialog at Space or Enter.
void TestTextBox::keysPressTheFocusedToolbarButton()
{
    QFETCH(int, key);
    Form1 &f = form1();
    QWindow *window = f.window()->windowHandle();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), f.Toolbar1->widgetFor(2));
    modals().cancel();
    QTest::keyClick(window, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QTRY_VERIFY(modals().done());
    QCOMPARE(modals().seen().size(), 1);
    QCOMPARE(modals().seen().first().className, QStringLiteral("QFileDialog"));
    QCOMPARE(modals().seen().first().title, QStringLiteral("File Open"));
}

void TestTextBox::changesTellWhatTheyLeftAlone_data()
{
    // Each step: "insert:AT:TEXT", "delete:AT:LENGTH", "replace:FROM-TO:TEXT" (as a paste
    // over a selection), "undo", "redo", "set:TEXT", "take" (the changes so far are taken).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qint64>("lowest");
    QTest::addColumn<qint64>("tail");
    constexpr qint64 none = NotepadBox::NoChange;
    // Over the 20 bytes "0123456789abcdefghij".
    QTest::newRow("nothing") << QStringList{} << none << none;
    QTest::newRow("an insertion") << QStringList{"insert:5:xy"} << qint64(5) << qint64(15);
    QTest::newRow("at the end") << QStringList{"insert:20:xy"} << qint64(20) << qint64(0);
    QTest::newRow("at the start") << QStringList{"insert:0:xy"} << qint64(0) << qint64(20);
    QTest::newRow("a deletion") << QStringList{"delete:5:3"} << qint64(5) << qint64(12);
    QTest::newRow("a deletion of the end") << QStringList{"delete:15:5"} << qint64(15) << qint64(0);
    QTest::newRow("over a selection") << QStringList{"replace:4-12:abc"} << qint64(4) << qint64(8);
    QTest::newRow("two edits") << QStringList{"insert:12:xy", "delete:3:2"} << qint64(3) << qint64(8);
    QTest::newRow("a later one further on")
        << QStringList{"delete:3:2", "insert:15:xy"} << qint64(3) << qint64(3);
    QTest::newRow("undo") << QStringList{"insert:5:xy", "take", "undo"} << qint64(5) << qint64(15);
    QTest::newRow("redo") << QStringList{"delete:5:3", "undo", "take", "redo"} << qint64(5) << qint64(12);
    QTest::newRow("the whole text") << QStringList{"set:other text"} << qint64(0) << qint64(0);
    QTest::newRow("taken") << QStringList{"insert:5:xy", "take"} << none << none;
}

// What the preview write learns of the changes since it last asked: the lowest offset a
// change touched and how many bytes at the end none touched, the bytes it can keep of
// what it wrote then.
void TestTextBox::changesTellWhatTheyLeftAlone()
{
    QFETCH(QStringList, steps);
    QFETCH(qint64, lowest);
    QFETCH(qint64, tail);
    NotepadBox box;
    box.setBytes(QByteArrayLiteral("0123456789abcdefghij"));
    box.SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    box.takeLowestChange();
    box.takeUnchangedTail();
    for (const QString &step : steps) {
        const QStringList part = step.split(QLatin1Char(':'));
        const QByteArray text = part.value(2).toUtf8();
        if (part[0] == QLatin1String("insert")) {
            box.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, part[1].toULong(), text.constData());
        } else if (part[0] == QLatin1String("delete")) {
            box.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, part[1].toULong(), part[2].toLong());
        } else if (part[0] == QLatin1String("replace")) {
            const QStringList range = part[1].split(QLatin1Char('-'));
            box.SendScintilla(QsciScintillaBase::SCI_SETSEL, range[0].toULong(), range[1].toLong());
            box.SendScintilla(QsciScintillaBase::SCI_REPLACESEL, 0UL, text.constData());
        } else if (part[0] == QLatin1String("undo")) {
            box.SendScintilla(QsciScintillaBase::SCI_UNDO);
        } else if (part[0] == QLatin1String("redo")) {
            box.SendScintilla(QsciScintillaBase::SCI_REDO);
        } else if (part[0] == QLatin1String("set")) {
            box.setBytes(text);
        } else if (part[0] == QLatin1String("take")) {
            box.takeLowestChange();
            box.takeUnchangedTail();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    QCOMPARE(box.takeLowestChange(), lowest);
    QCOMPARE(box.takeUnchangedTail(), tail);
}

void TestTextBox::largeArraysTakeOverFreedPages_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("second");
    QTest::addColumn<bool>("inReuse");
    QTest::addColumn<bool>("takenOver");
    constexpr qint64 MB = 1 << 20;
    QTest::newRow("a byte longer") << 8 * MB << 8 * MB + 1 << true << true;
    QTest::newRow("a byte longer, no reuse") << 8 * MB << 8 * MB + 1 << false << false;
    QTest::newRow("half as long") << 16 * MB << 8 * MB << true << true;
    QTest::newRow("twice as long") << 8 * MB << 16 * MB << true << true;
    QTest::newRow("small") << 1 * MB << 1 * MB + 1 << true << false;
}

// An array freed inside a Reuse is taken over by the next large one, its mapping moved to
// the new size when that is far from its own, and nothing stays mapped once both are gone.
void TestTextBox::largeArraysTakeOverFreedPages()
{
    QFETCH(qint64, first);
    QFETCH(qint64, second);
    QFETCH(bool, inReuse);
    QFETCH(bool, takenOver);
    const std::size_t mappedBefore = largearrays::mappedBytes();
    const std::size_t takenBefore = largearrays::takenOver();
    {
        std::optional<largearrays::Reuse> reuse;
        if (inReuse)
            reuse.emplace();
        // Called as functions, which no compiler leaves out as it may a new-expression.
        auto *a = static_cast<char *>(::operator new[](std::size_t(first)));
        std::memset(a, 'a', std::size_t(first));
        ::operator delete[](a);
        auto *b = static_cast<char *>(::operator new[](std::size_t(second)));
        std::memset(b, 'b', std::size_t(second));
        QCOMPARE(b[second - 1], 'b');
        QCOMPARE(largearrays::takenOver() - takenBefore, std::size_t(takenOver));
        if (second >= qint64(largearrays::LargeBytes)) {
            // The pages beyond the new size went back: a sixty-fourth more and a page at most.
            const std::size_t mapped = largearrays::mappedBytes() - mappedBefore;
            QVERIFY2(mapped >= std::size_t(second) && mapped <= std::size_t(second + second / 64 + 4096),
                     qPrintable(QString::number(mapped)));
        }
        ::operator delete[](b);
    }
    QCOMPARE(largearrays::mappedBytes(), mappedBefore);
}

// Keys at the end of a line long enough for its layout to be large: each paint lays the
// grown line out into the arrays the last one freed, and none of them stays kept after it.
void TestTextBox::typingInALongLineKeepsNoFreedArrays()
{
    QByteArray line;
    while (line.size() < 1200 * 1024)
        line += "<P CLASS='row'>Line " + QByteArray::number(line.size()) + " of a page, caf\xc3\xa9.</P>";
    setEditorBytes(line);
    NotepadBox &box = *form1().txtNotepad;
    box.SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    box.viewport()->repaint();
    QCoreApplication::processEvents();
    const std::size_t takenBefore = largearrays::takenOver();
    for (char letter : {'x', 'y', 'z'}) {
        typeLetterAlone(form1().window(), letter);
        QCoreApplication::processEvents();
    }
    QCOMPARE(editorBytes(), line + "xyz");
    // The positions of the line's characters, four bytes each, are the one array that large.
    QCOMPARE(largearrays::takenOver() - takenBefore, std::size_t(3));
    QVERIFY2(largearrays::mappedBytes() <= std::size_t(line.size()) * 4 * 65 / 64 + 4 * 4096,
             qPrintable(QString::number(largearrays::mappedBytes())));
}

QUILLARY_TEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
