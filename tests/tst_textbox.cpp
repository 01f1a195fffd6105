// The editor box as a text box: what keys, Undo and Redo do to the text and the focus.
#include "testsupport.h"

#include "preview/previewfile.h"

#include <QKeySequence>

using namespace testsupport;

class TestTextBox : public EditorSuite
{
    Q_OBJECT
private Q_SLOTS:
    void keys_data();
    void keys();
};

namespace {

// A step of a row: "type:TEXT" types the text, "key:SEQUENCE" presses the keys of a
// QKeySequence on the window, "heading1" chooses Format > Heading > 1 and waits for the
// snippet, "caret:N" puts the caret at byte N, and "mark" starts counting events.
void runStep(const QString &step)
{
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
    QTest::newRow("Tab types a tab") << QByteArray("ab") << L{"caret:1", "mark", "key:Tab"} << QByteArray("a\tb") << 1
                                     << 0 << "txtNotepad" << "" << false;
    QTest::newRow("Ctrl+Tab reaches Preview") << QByteArray("ab") << L{"mark", "key:Ctrl+Tab"} << QByteArray("ab") << 0
                                              << 0 << "cmd1" << "" << false;
    QTest::newRow("Ctrl+Tab, Ctrl+Shift+Tab, back in the box")
        << QByteArray("ab") << L{"caret:2", "mark", "key:Ctrl+Tab", "key:Ctrl+Shift+Backtab", "type:c"}
        << QByteArray("abc") << 1 << 1 << "txtNotepad" << "" << false;
    QTest::newRow("Ctrl+Shift+Tab from the box, Ctrl+Tab back")
        << QByteArray("ab") << L{"caret:2", "mark", "key:Ctrl+Shift+Backtab", "key:Ctrl+Tab", "type:c"}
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

QUILLARY_TEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
