// Pages in their own encoding: what Open decides, what the box shows, and the bytes that
// Save and the preview file write.
#include "testsupport.h"

#include "document/documentfile.h"
#include "document/textencoding.h"
#include "document/rawbytes.h"
#include "preview/previewfile.h"
#include "preview/previewwriter.h"

#include <QClipboard>

#include <fcntl.h>
#include <sys/stat.h>

using namespace testsupport;
using textencoding::Encoding;

// Lets the enum travel in a QVariant, which is how addColumn and QFETCH hand a row's values to a
// test. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(textencoding::Encoding)

namespace {

// Gives expected text in the form in which the box holds it, UTF-8, so that it can be compared
// with editorBytes() byte for byte. Reading stops at the first zero character.
QByteArray utf8(const char16_t *text) { return QString::fromUtf16(text).toUtf8(); }

// "é€" as each kind of page writes it.
QByteArray typedIn(Encoding encoding) { return encoding == Encoding::Windows1252 ? "\xe9\x80" : "\xc3\xa9\xe2\x82\xac"; }

} // namespace

class TestEncoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_session = std::make_unique<Session>();
        m_dir = std::make_unique<QTemporaryDir>();
        QFile::remove(previewfile::path());
        QVERIFY(openEditor());
    }
    void cleanup()
    {
        documentfile::setReadStretch(0);
        m_session.reset();
        m_dir.reset();
    }

    void openDecidesAndSaveGivesTheSameBytes_data();
    void openDecidesAndSaveGivesTheSameBytes();
    void typedCharactersInThePagesEncoding_data();
    void typedCharactersInThePagesEncoding();
    void characterTheEncodingCannotHold_data();
    void characterTheEncodingCannotHold();
    void largePageWrittenFromTheChange();
    void writeAfterAnEditTakesOverTheBytesPastIt_data();
    void writeAfterAnEditTakesOverTheBytesPastIt();
    void writeFromAStretchThatAnEditJoinsOnto_data();
    void writeFromAStretchThatAnEditJoinsOnto();
    void keysKeepThePreviewOfALargePageWhole_data();
    void keysKeepThePreviewOfALargePageWhole();
    void newCloseAndOpenResetTheEncoding_data();
    void newCloseAndOpenResetTheEncoding();
    void everyEncodingOpensShowsAndSavesItsBytes_data();
    void everyEncodingOpensShowsAndSavesItsBytes();
    void rawBytesShowAsTheirOwnCharacters_data();
    void rawBytesShowAsTheirOwnCharacters();
    void openAgainInAnotherEncoding();
    void saveAsInAnotherEncoding_data();
    void saveAsInAnotherEncoding();
    void readInStretchesAsReadWhole_data();
    void readInStretchesAsReadWhole();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Puts the content into page.htm and opens it, returning the path for later comparison. The
    // pick is queued first because the dialog runs inside the click. Nothing here answers a
    // question about an unsaved page, so it is for a fresh session.
    QString openPage(const QByteArray &content)
    {
        const QString file = path(QStringLiteral("page.htm"));
        writeFile(file, content);
        modals().pickFile(file);
        form1().mnuFileOpen_Click();
        return file;
    }
    std::unique_ptr<Session> m_session;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestEncoding::openDecidesAndSaveGivesTheSameBytes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::addColumn<QByteArray>("shown"); // the box's text, UTF-8

    QTest::newRow("windows-1252: accents, quotes, euro")
        << QByteArray("<p>caf\xe9 na\xefve \x93quoted\x94 \x84low\x93 \x80 5 \x96 \x97 \x85 \x8c\x9c\x8a\x9f</p>\r\n")
        << Encoding::Windows1252 << false
        << utf8(u"<p>café naïve “quoted” „low“ € 5 – — … ŒœŠŸ</p>\r\n");
    // These bytes become the control characters of the same number, 0x81 to U+0081 and so on. Were
    // they replaced by something else, Save could not give the same bytes back.
    QTest::newRow("windows-1252: the five unassigned bytes")
        << QByteArray("<p>\x81\x8d\x8f\x90\x9d\xff</p>") << Encoding::Windows1252 << false
        << utf8(u"<p>\u0081\u008d\u008f\u0090\u009dÿ</p>");
    QTest::newRow("latin-1 declared by meta charset")
        << QByteArray("<meta charset=\"iso-8859-1\"><p>\xe9t\xe9</p>") << Encoding::Windows1252 << false
        << utf8(u"<meta charset=\"iso-8859-1\"><p>été</p>");
    // The declaration outranks a successful UTF-8 check: 0xC3 0xA9 would be é in UTF-8 but has to
    // show as the two characters Ã©.
    QTest::newRow("latin1 declared, bytes that are valid UTF-8 too")
        << QByteArray("<META CHARSET=Latin1><p>\xc3\xa9</p>") << Encoding::Windows1252 << false
        << utf8(u"<META CHARSET=Latin1><p>Ã©</p>");
    QTest::newRow("windows-1252 declared by http-equiv")
        << QByteArray("<meta http-equiv='Content-Type' content='text/html; charset=windows-1252'>\xe9")
        << Encoding::Windows1252 << false
        << utf8(u"<meta http-equiv='Content-Type' content='text/html; charset=windows-1252'>é");
    QTest::newRow("UTF-8 declared by http-equiv")
        << QByteArray("<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">"
                      "<p>caf\xc3\xa9</p>")
        << Encoding::Utf8 << false
        << utf8(u"<html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\"><p>café</p>");
    // The mark is missing from the shown text but is part of content, so the comparison after Save
    // also demands that it is written back.
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xef\xbb\xbf<p>caf\xc3\xa9 \xe4\xb8\xad</p>") << Encoding::Utf8 << true
        << utf8(u"<p>café 中</p>");
    QTest::newRow("UTF-8 without a byte-order mark")
        << QByteArray("<p>caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80</p>") << Encoding::Utf8 << false
        << utf8(u"<p>café € 中 😀</p>");
    QTest::newRow("pure ASCII") << QByteArray("<p>plain</p>\n") << Encoding::Utf8 << false
                                << QByteArray("<p>plain</p>\n");
    // A lone 0xE9 is no valid UTF-8, yet the declaration still decides. The box then holds the raw
    // byte, and the test leaves out its character comparison for this row.
    QTest::newRow("invalid UTF-8 declared as UTF-8, kept as its bytes")
        << QByteArray("<meta charset=utf-8><p>caf\xe9</p>") << Encoding::Utf8 << false
        << QByteArray("<meta charset=utf-8><p>caf\xe9</p>");
    // Here 0xFF 0xFE stands inside the page and is plain ÿþ. Only at the very start does it mark a
    // UTF-16 page, which Open refuses.
    QTest::newRow("invalid UTF-8, nothing declared")
        << QByteArray("<p>caf\xe9 \xff\xfe\x80</p>") << Encoding::Windows1252 << false
        << utf8(u"<p>café ÿþ€</p>");
    // The lone 0xE9 makes this row and the next two tell: had the declaration counted, the page
    // would be UTF-8 with a raw byte in the box, as in the row declared as UTF-8 above.
    QTest::newRow("a declaration in a comment counts for nothing")
        << QByteArray("<!-- <meta charset=utf-8> --><p>\xe9</p>") << Encoding::Windows1252 << false
        << utf8(u"<!-- <meta charset=utf-8> --><p>é</p>");
    QTest::newRow("a declaration inside another tag's attribute counts for nothing")
        << QByteArray("<div title=\"<meta charset=utf-8>\">\xe9</div>") << Encoding::Windows1252 << false
        << utf8(u"<div title=\"<meta charset=utf-8>\">é</div>");
    QTest::newRow("content without http-equiv counts for nothing")
        << QByteArray("<meta content=\"text/html; charset=utf-8\">\xe9") << Encoding::Windows1252 << false
        << utf8(u"<meta content=\"text/html; charset=utf-8\">é");
    // The search goes on to the second declaration. The bytes are valid UTF-8, so without l1 being
    // found the page would have opened as UTF-8.
    QTest::newRow("an unknown label is passed over")
        << QByteArray("<meta charset=\"klingon\"><meta charset=\"l1\">\xc3\xa9") << Encoding::Windows1252 << false
        << utf8(u"<meta charset=\"klingon\"><meta charset=\"l1\">Ã©");
    // With 1,024 spaces in front, the tag begins at offset 1,024, the first byte past the limit.
    QTest::newRow("a declaration after the first 1,024 bytes counts for nothing")
        << QByteArray(1024, ' ') + "<meta charset=utf-8>\xe9" << Encoding::Windows1252 << false
        << QByteArray(1024, ' ') + utf8(u"<meta charset=utf-8>é");
    // A page whose tag can be read byte by byte as ASCII cannot really be UTF-16, so the label
    // does not get it refused as a UTF-16 byte-order mark does.
    QTest::newRow("utf-16 declared in the page means UTF-8")
        << QByteArray("<meta charset=utf-16><p>\xc3\xa9</p>") << Encoding::Utf8 << false
        << utf8(u"<meta charset=utf-16><p>é</p>");
    QTest::newRow("empty") << QByteArray() << Encoding::Utf8 << false << QByteArray();
}

void TestEncoding::openDecidesAndSaveGivesTheSameBytes()
{
    QFETCH(QByteArray, content);
    QFETCH(Encoding, encoding);
    QFETCH(bool, byteOrderMark);
    QFETCH(QByteArray, shown);
    Form1 &f = form1();
    const QString file = openPage(content);
    QCOMPARE(f.caption(), file);
    QCOMPARE(f.pageEncoding.encoding, encoding);
    QCOMPARE(f.pageEncoding.byteOrderMark, byteOrderMark);
    QCOMPARE(editorBytes(), shown);
    // What the box shows, character for character.
    if (shown.isValidUtf8())
        QCOMPARE(f.txtNotepad->text(), QString::fromUtf8(shown));

    f.mnuFileSave_Click();
    // Save puts a line end after the text even if there is one already: the empty page becomes two
    // bytes, and the first row's file ends in two line ends.
    QCOMPARE(readFile(file), content + "\r\n");
    QCOMPARE(f.intSaved, qint16(1));
    QCOMPARE(modals().seen().size(), 1); // the Open dialog, no question
}

void TestEncoding::typedCharactersInThePagesEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("typed"); // "é€" as the page holds it
    QTest::addColumn<QByteArray>("mark");  // what the page starts with

    QTest::newRow("windows-1252") << QByteArray("<p>caf\xe9 \x80</p>") << typedIn(Encoding::Windows1252)
                                  << QByteArray();
    // The typed € becomes 0x80 although ISO-8859-1 itself has no euro sign, because a page with
    // this label is handled as Windows-1252 throughout.
    QTest::newRow("latin-1 declared") << QByteArray("<meta charset=latin1>\xe9") << typedIn(Encoding::Windows1252)
                                      << QByteArray();
    QTest::newRow("UTF-8") << QByteArray("<p>caf\xc3\xa9</p>") << typedIn(Encoding::Utf8) << QByteArray();
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xef\xbb\xbf<p>caf\xc3\xa9</p>") << typedIn(Encoding::Utf8) << QByteArray("\xef\xbb\xbf");
    QTest::newRow("ASCII") << QByteArray("<p>x</p>") << typedIn(Encoding::Utf8) << QByteArray();
}

void TestEncoding::typedCharactersInThePagesEncoding()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, mark);
    Form1 &f = form1();
    const QString file = openPage(content);
    // Typed text has to land behind the byte-order mark, so the mark is split off: the marked page
    // is expected as EF BB BF, then the bytes of é€, then the rest.
    const QByteArray rest = content.mid(mark.size());
    // Typed at the start, where Open leaves the caret.
    typeIntoEditor(QStringLiteral("é€x"));
    QVERIFY(waitForKeys());
    // The preview file holds the page as Save would write it, as it stood before the last key.
    QCOMPARE(readFile(previewfile::path()), mark + typed + rest + "\r\n");

    f.mnuFileSave_Click();
    QCOMPARE(readFile(file), mark + typed + "x" + rest + "\r\n");
    // Only the Open dialog was seen: characters the encoding can hold are saved without a
    // question.
    QCOMPARE(modals().seen().size(), 1);
}

void TestEncoding::characterTheEncodingCannotHold_data()
{
    QTest::addColumn<bool>("saveAs");   // through Save As instead of Save
    QTest::addColumn<bool>("asUtf8");   // the answer
    QTest::newRow("Save, saved as UTF-8") << false << true;
    QTest::newRow("Save, cancelled") << false << false;
    QTest::newRow("Save As, saved as UTF-8") << true << true;
    QTest::newRow("Save As, cancelled") << true << false;
}

void TestEncoding::characterTheEncodingCannotHold()
{
    QFETCH(bool, saveAs);
    QFETCH(bool, asUtf8);
    Form1 &f = form1();
    const QByteArray content = "<meta charset=\"iso-8859-1\"><p>caf\xe9 \x80</p>";
    const QString file = openPage(content);
    typeIntoEditor(QStringLiteral("中x"));
    QVERIFY(waitForKeys());
    // A browser shows the reference as the character; the page itself is not written yet.
    QCOMPARE(readFile(previewfile::path()), "&#20013;" + content + "\r\n");

    const QString target = saveAs ? path(QStringLiteral("other.htm")) : file;
    if (saveAs)
        modals().pickFile(target);
    modals().answer(asUtf8 ? QMessageBox::Save : QMessageBox::Cancel);
    if (saveAs)
        f.mnuFileSaveAs_Click();
    else
        f.mnuFileSave_Click();
    QVERIFY(modals().done());
    const SeenModal question = modals().seen().last();
    QVERIFY2(question.text.contains(QDir::toNativeSeparators(target)), qPrintable(question.text));
    QVERIFY2(question.text.contains(QStringLiteral("“中” (U+4E2D)")), qPrintable(question.text));
    QVERIFY2(question.text.contains(QStringLiteral("windows-1252")), qPrintable(question.text));
    QCOMPARE(question.buttons, QStringList({QStringLiteral("Save as UTF-8"), QStringLiteral("Cancel")}));

    // With UTF-8's byte-order mark, which outranks the page's declaration when it is read.
    const QByteArray asUtf8Bytes = "\xef\xbb\xbf" + utf8(u"中x<meta charset=\"iso-8859-1\"><p>café €</p>\r\n");
    if (asUtf8) {
        QCOMPARE(readFile(target), asUtf8Bytes);
        QCOMPARE(f.intSaved, qint16(1));
        QCOMPARE(f.pageEncoding.encoding, Encoding::Utf8);
        // From now on the page is UTF-8: the preview too. The caret is where typing left it.
        typeIntoEditor(QStringLiteral("éz"));
        QVERIFY(waitForKeys());
        QCOMPARE(readFile(previewfile::path()),
                 "\xef\xbb\xbf" + utf8(u"中xé<meta charset=\"iso-8859-1\"><p>café €</p>\r\n"));
        QVERIFY(f.pageEncoding.byteOrderMark);
    } else {
        if (saveAs)
            QVERIFY(!QFile::exists(target));
        else
            QCOMPARE(readFile(target), content);
        QCOMPARE(f.intSaved, qint16(0));
        QCOMPARE(f.pageEncoding.encoding, Encoding::Windows1252);
        QCOMPARE(editorBytes(), utf8(u"中x<meta charset=\"iso-8859-1\"><p>café €</p>"));
    }
}

void TestEncoding::largePageWrittenFromTheChange()
{
    // Many stretches of conversion: each write starts from the last one before the change.
    const QByteArray line = "<p>caf\xe9 \x93na\xefve\x94 \x80 \x81</p>\r\n";
    // Scintilla positions count bytes of the UTF-8 text, not characters. A line takes 25 bytes in
    // the file but 34 in the box, so the same spot needs a different offset in each.
    const int lineInBox = utf8(u"<p>café “naïve” € \u0081</p>\r\n").size();
    constexpr int Lines = 40000;
    QByteArray page;
    for (int i = 0; i < Lines; ++i)
        page += line;
    Form1 &f = form1();
    openPage(page);
    // While idle after the Open, the page goes into the file the first key writes into:
    // in its own bytes, so that key writes from where it typed.
    const auto spareHolds = [&](const QByteArray &bytes) {
        // Looks beside the preview file for a hidden file that begins with the page; startsWith
        // leaves open what follows it. Without QDir::Hidden, names with a leading dot would not be
        // listed on Unix.
        const QDir cache(QFileInfo(previewfile::path()).path());
        for (const QString &name : cache.entryList({QStringLiteral(".tolvekBrowser.html.*")}, QDir::Hidden | QDir::Files))
            if (readFile(cache.filePath(name)).startsWith(bytes))
                return true;
        return false;
    };
    // Polls while the event loop runs, which gives the idle work its chance to happen before the
    // first key.
    QTRY_VERIFY(spareHolds(page));
    // The size is compared first, so a wrong length shows up as two numbers. The 2 is the added
    // line end. A failed comparison leaves only the lambda, and the steps after it still run.
    const auto expect = [&](const QByteArray &bytes) {
        QCOMPARE(readFile(previewfile::path()).size(), bytes.size() + 2);
        QCOMPARE(readFile(previewfile::path()), bytes + "\r\n");
    };

    const int middle = Lines / 2;
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, middle * lineInBox);
    typeIntoEditor(QStringLiteral("éx"));
    QVERIFY(waitForKeys());
    // Only é is expected so far. The x, still pending, is added to page after the next keys, one
    // byte further on, since é is a single byte here.
    page.insert(middle * line.size(), "\xe9");
    expect(page);

    pressKey(f.window(), Qt::Key_End, Qt::ControlModifier);
    typeIntoEditor(QStringLiteral("中y"));
    QVERIFY(waitForKeys());
    page.insert(middle * line.size() + 1, "x");
    expect(page + "&#20013;");

    pressKey(f.window(), Qt::Key_Home, Qt::ControlModifier);
    typeIntoEditor(QStringLiteral("€z"));
    QVERIFY(waitForKeys());
    // By now y has arrived and z is the pending key. The reference for 中 counts as seven
    // characters of the file, though the box holds one character there.
    expect("\x80" + page + "&#20013;y");

    // A deletion of two characters of a line nearer the start ("€z" in front), then a key.
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 4 + (middle / 2) * lineInBox + 2);
    pressKey(f.window(), Qt::Key_Delete);
    pressKey(f.window(), Qt::Key_Delete);
    typeIntoEditor(QStringLiteral("w"));
    QVERIFY(waitForKeys());
    QByteArray edited = "\x80z" + page + "&#20013;y";
    // The same spot in the file: "€z" is two bytes there, so the cut begins at 2 + 250,000 + 2 =
    // 250,004. The edits at the middle lie further on and do not shift it. The w is still pending.
    edited.remove(2 + (middle / 2) * line.size() + 2, 2);
    expect(edited);
}

void TestEncoding::newCloseAndOpenResetTheEncoding_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("New") << QStringLiteral("new");
    QTest::newRow("Close") << QStringLiteral("close");
    QTest::newRow("New on an emptied editor") << QStringLiteral("emptied");
    QTest::newRow("Open of a UTF-8 page") << QStringLiteral("open");
}

void TestEncoding::newCloseAndOpenResetTheEncoding()
{
    QFETCH(QString, command);
    Form1 &f = form1();
    // Starting from Windows-1252 matters: UTF-8 is what the commands have to bring back, so a
    // start in UTF-8 would prove nothing.
    openPage("<p>caf\xe9</p>");
    QCOMPARE(f.pageEncoding.encoding, Encoding::Windows1252);
    const QString second = path(QStringLiteral("second.htm"));
    if (command == QLatin1String("open")) {
        writeFile(second, "<p>x</p>");
        // An opened page that has not been saved yet counts as unsaved, so the question about it
        // comes before the file dialog.
        modals().answer(QMessageBox::No);
        modals().pickFile(second);
        f.mnuFileOpen_Click();
    } else if (command == QLatin1String("emptied")) {
        // With the box emptied by hand, New asks nothing, so no answer is queued; the encoding
        // must be reset on this path too.
        f.mnuEditSelect_Click();
        pressKey(f.window(), Qt::Key_Delete);
        QVERIFY(f.txtNotepad->isEmpty());
        f.mnuFileNew_Click();
    } else {
        modals().answer(QMessageBox::No);
        if (command == QLatin1String("new"))
            f.mnuFileNew_Click();
        else
            f.mnuFileClose_Click();
    }
    QVERIFY(modals().done());
    QCOMPARE(f.pageEncoding.encoding, Encoding::Utf8);
    QVERIFY(!f.pageEncoding.byteOrderMark);

    // é tells the encodings apart in the saved file: C3 A9 in UTF-8, a single E9 had Windows-1252
    // stayed in force.
    typeIntoEditor(QStringLiteral("é"));
    QVERIFY(waitForKeys());
    const QString target = path(QStringLiteral("saved.htm"));
    modals().pickFile(target);
    f.mnuFileSaveAs_Click();
    QVERIFY(modals().done());
    const QByteArray expected = command == QLatin1String("open") ? "\xc3\xa9<p>x</p>\r\n" : "\xc3\xa9\r\n";
    QCOMPARE(readFile(target), expected);
}

namespace {

QByteArray meta(const char *label) { return QByteArray("<meta charset=\"") + label + "\"><p>"; }

// One row of the table of encodings: a page of letters of the script, what the box shows
// of them, a letter typed at the start and its bytes there, and a second page of the
// encoding's odd bytes with how many of them are no character in it.
void addEncoding(const char *name, const QByteArray &page, const char16_t *shown, const char16_t *typed,
                 const QByteArray &typedBytes, const QByteArray &odd, int raw, int typedAt = 0)
{
    QTest::newRow(name) << QString::fromLatin1(name) << page << QString::fromUtf16(shown)
                        << QString::fromUtf16(typed) << typedBytes << typedAt << odd << raw;
}

// The 128 bytes from 80 to FF, as a single-byte page holds them.
QByteArray highBytes()
{
    QByteArray all;
    for (int b = 0x80; b <= 0xFF; ++b)
        all.append(char(b));
    return all;
}

// A raw byte as the box shows it.
QString raw(uchar byte)
{
    const char32_t c = textencoding::rawByteCharacter(byte);
    return QString::fromUcs4(&c, 1);
}

} // namespace

void TestEncoding::everyEncodingOpensShowsAndSavesItsBytes_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("typedBytes");
    QTest::addColumn<int>("typedAt");   // the page's bytes in front of the box's first character
    QTest::addColumn<QByteArray>("odd"); // the second page
    QTest::addColumn<int>("raw");        // its bytes that are no character

    const QByteArray high = highBytes();
    // The characters are those of the encodings' tables in the Encoding Standard.
    addEncoding("IBM866", meta("ibm866") + "\x8f\xe0\xa8\xa2\xa5\xe2", u"Привет", u"Ж", "\x86",
                meta("866") + high, 0);
    addEncoding("ISO-8859-2", meta("iso-8859-2") + "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1",
                u"Zażółć gęślą jaźń", u"Ł", "\xa3", meta("latin2") + high, 0);
    addEncoding("ISO-8859-3", meta("iso-8859-3") + "\xb1\xf5\xe5\xbf", u"ħġċż", u"Ħ", "\xa1",
                meta("l3") + high, 7);
    addEncoding("ISO-8859-4", meta("iso-8859-4") + "\xe0\xba\xef\xfe", u"āēīū", u"Ā", "\xc0", meta("latin4") + high,
                0);
    addEncoding("ISO-8859-5", meta("iso-8859-5") + "\xbf\xe0\xd8\xd2\xd5\xe2", u"Привет", u"Ж", "\xb6",
                meta("cyrillic") + high, 0);
    addEncoding("ISO-8859-6", meta("iso-8859-6") + "\xe5\xd1\xcd\xc8\xc7", u"مرحبا", u"ش", "\xd4",
                meta("arabic") + high, 45);
    addEncoding("ISO-8859-7", meta("iso-8859-7") + "\xc3\xe5\xe9\xdc", u"Γειά", u"Ω", "\xd9", meta("greek") + high,
                3);
    addEncoding("ISO-8859-8", meta("iso-8859-8") + "\xf9\xec\xe5\xed", u"שלום", u"א", "\xe0",
                meta("hebrew") + high, 36);
    addEncoding("ISO-8859-8-I", meta("iso-8859-8-i") + "\xf9\xec\xe5\xed", u"שלום", u"א", "\xe0",
                meta("logical") + high, 36);
    addEncoding("ISO-8859-10", meta("iso-8859-10") + "\xf0\xfe\xbf\xb1", u"ðþŋą", u"Ŋ", "\xaf",
                meta("latin6") + high, 0);
    addEncoding("ISO-8859-13", meta("iso-8859-13") + "\xe0\xe8\xe6\xeb\xf0\xfe", u"ąčęėšž", u"Ž", "\xde",
                meta("iso885913") + high, 0);
    addEncoding("ISO-8859-14", meta("iso-8859-14") + "\xf0\xfe", u"ŵŷ", u"Ŵ", "\xd0", meta("iso885914") + high, 0);
    addEncoding("ISO-8859-15", meta("iso-8859-15") + "\xa4 \xa6\xbd", u"€ Šœ", u"Ÿ", "\xbe", meta("l9") + high, 0);
    addEncoding("ISO-8859-16", meta("iso-8859-16") + "\xba\xfe\xe3 \xa4", u"șță €", u"Ș", "\xaa",
                meta("iso-8859-16") + high, 0);
    addEncoding("KOI8-R", meta("koi8-r") + "\xf0\xd2\xc9\xd7\xc5\xd4", u"Привет", u"Ж", "\xf6", meta("koi8") + high,
                0);
    addEncoding("KOI8-U", meta("koi8-u") + "\xa4\xa6\xa7\xad", u"єіїґ", u"Ґ", "\xbd", meta("koi8-ru") + high, 0);
    addEncoding("macintosh", meta("macintosh") + "\x8e\x9f \xdb", u"éü €", u"Ö", "\x85", meta("mac") + high, 0);
    addEncoding("windows-874", meta("windows-874") + "\xca\xc7\xd1\xca\xb4\xd5", u"สวัสดี", u"ก", "\xa1",
                meta("tis-620") + high, 0);
    addEncoding("windows-1250", meta("windows-1250") + "Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1",
                u"Zażółć gęślą jaźń", u"Ł", "\xa3", meta("cp1250") + high, 0);
    addEncoding("windows-1251", meta("windows-1251") + "\xcf\xf0\xe8\xe2\xe5\xf2", u"Привет", u"Ж", "\xc6",
                meta("cp1251") + high, 0);
    addEncoding("windows-1253", meta("windows-1253") + "\xc3\xe5\xe9\xdc", u"Γειά", u"Ω", "\xd9",
                meta("cp1253") + high, 2);
    addEncoding("windows-1254", meta("windows-1254") + "\xf0\xfd\xfe", u"ğış", u"İ", "\xdd", meta("latin5") + high,
                0);
    addEncoding("windows-1255", meta("windows-1255") + "\xf9\xec\xe5\xed", u"שלום", u"א", "\xe0",
                meta("cp1255") + high, 11);
    addEncoding("windows-1256", meta("windows-1256") + "\xe3\xd1\xcd\xc8\xc7", u"مرحبا", u"ش", "\xd4",
                meta("cp1256") + high, 0);
    addEncoding("windows-1257", meta("windows-1257") + "\xe0\xe8\xe6\xeb\xf0\xfe", u"ąčęėšž", u"Ž", "\xde",
                meta("cp1257") + high, 2);
    addEncoding("windows-1258", meta("windows-1258") + "\xf5\xfd\xf0\xe3", u"ơưđă", u"Ơ", "\xd5",
                meta("cp1258") + high, 0);
    addEncoding("x-mac-cyrillic", meta("x-mac-cyrillic") + "\x8f\xf0\xe8\xe2\xe5\xf2", u"Привет", u"Ж", "\x86",
                meta("x-mac-ukrainian") + high, 0);
    // Lone lead bytes, at the end and before a byte no trail takes, and an invalid pair.
    addEncoding("GBK", meta("gb2312") + "\xd6\xd0\xce\xc4", u"中文", u"汉", "\xba\xba",
                meta("gbk") + "\xd6 \x81\x7f\xff\xd6", 4);
    addEncoding("gb18030", meta("gb18030") + "\xd6\xd0\xce\xc4 \xa2\xe3 \x81\x30\x81\x30 \x94\x39\xfc\x36",
                u"中文 € \u0080 😀", u"汉", "\xba\xba", meta("gb18030") + "\x81\x30\x81 \x84\x31\xa5\x30\xd6", 5);
    addEncoding("Big5", meta("big5") + "\xa4\xa4\xa4\xe5", u"中文", u"字", "\xa6\x72",
                meta("big5-hkscs") + "\xa4 \x80\xa4\x30\xff\xa4", 5);
    addEncoding("EUC-JP", meta("euc-jp") + "\xc6\xfc\xcb\xdc\xb8\xec \x8e\xb1 \x8f\xb0\xa1", u"日本語 ｱ 丂", u"字",
                "\xbb\xfa", meta("x-euc-jp") + "\xc6 \x8f\xb0 \xa0\xff\xc6", 6);
    addEncoding("ISO-2022-JP", meta("iso-2022-jp") + "\x1b$BF|K\\8l\x1b(B \x1b(I1\x1b(B \x1b(J\\\x1b(B",
                u"日本語 ｱ ¥", u"字", "\x1b$B;z\x1b(B",
                // An escape that is none, one written otherwise than this editor writes it,
                // bytes no set holds, and an escape left open at the end.
                meta("csiso2022jp") + "\x1b(Z \x1b$@F|\x1b(B \x80\x0e \x1b$BF", 10);
    addEncoding("Shift_JIS", meta("shift_jis") + "\x93\xfa\x96\x7b\x8c\xea \xb1", u"日本語 ｱ", u"字", "\x8e\x9a",
                meta("sjis") + "\x93 \x81\x7f\xa0\xfd\x93", 5);
    addEncoding("EUC-KR", meta("euc-kr") + "\xc7\xd1\xb1\xb9\xbe\xee \x81\x41", u"한국어 갂", u"글", "\xb1\xdb",
                meta("windows-949") + "\xc7 \xc7\x20\xc7\x41\xc7", 4);
    addEncoding("UTF-16LE", QByteArray("\xff\xfe<\0p\0>\0\xe5\x65\x2c\x67", 12), u"日本", u"字", "\x57\x5b",
                QByteArray("\xff\xfe<\0\x00\xd8<\0\x00\xdc>", 11), 5, 2);
    addEncoding("UTF-16BE", QByteArray("\xfe\xff\0<\0p\0>\x65\xe5\x67\x2c", 12), u"日本", u"字", "\x5b\x57",
                QByteArray("\xfe\xff\0<\xd8\x00\0<\xdc\x00\0", 11), 5, 2);
}

void TestEncoding::everyEncodingOpensShowsAndSavesItsBytes()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, page);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QByteArray, typedBytes);
    QFETCH(int, typedAt);
    QFETCH(QByteArray, odd);
    QFETCH(int, raw);
    Form1 &f = form1();
    // The CR LF every save adds, in the page's encoding.
    const QByteArray crlf = encoding == QLatin1String("UTF-16LE")   ? QByteArray("\r\0\n\0", 4)
                            : encoding == QLatin1String("UTF-16BE") ? QByteArray("\0\r\0\n", 4)
                                                                    : QByteArray("\r\n");

    const QString file = openPage(page);
    QVERIFY(modals().done());
    QCOMPARE(textencoding::name(f.pageEncoding.encoding), encoding);
    QVERIFY2(f.txtNotepad->text().endsWith(shown), qPrintable(f.txtNotepad->text()));
    f.mnuFileSave_Click();
    QCOMPARE(readFile(file), page + crlf);
    // Nothing to say about a page whose every byte is a character.
    QVERIFY(!f.window()->findChild<QMessageBox *>(QStringLiteral("EncodingNote")));

    // A letter of the script typed at the start goes into the page in its encoding.
    QVERIFY(openPage(page) == file);
    typeIntoEditor(typed);
    QVERIFY(waitForKeys());
    f.mnuFileSave_Click();
    QCOMPARE(readFile(file), page.left(typedAt) + typedBytes + page.mid(typedAt) + crlf);
    QCOMPARE(textencoding::name(f.pageEncoding.encoding), encoding);

    // The odd bytes open, each one that is no character as a raw byte, and go back as
    // they were; a note beside the editor says so, and why this encoding.
    openPage(odd);
    QVERIFY(modals().done());
    QCOMPARE(textencoding::name(f.pageEncoding.encoding), encoding);
    const QList<uint> characters = f.txtNotepad->text().toUcs4();
    QCOMPARE(std::count_if(characters.begin(), characters.end(), [](uint c) { return textencoding::isRawByte(c); }),
             raw);
    auto *note = f.window()->findChild<QMessageBox *>(QStringLiteral("EncodingNote"));
    QCOMPARE(note != nullptr, raw > 0);
    if (note) {
        QVERIFY(note->isVisible());
        QVERIFY2(note->text().contains(encoding) && note->text().contains(QString::number(raw)),
                 qPrintable(note->text()));
    }
    f.mnuFileSave_Click();
    QCOMPARE(readFile(file), odd + crlf);
}

void TestEncoding::rawBytesShowAsTheirOwnCharacters_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("why");
    QTest::newRow("Shift_JIS: a lone lead byte at the end")
        << QByteArray("<meta charset=sjis>\x93\xfa\x93") << QString::fromUtf16(u"<meta charset=sjis>日") + raw(0x93)
        << QStringLiteral("as the page declares it (charset=sjis)");
    QTest::newRow("ISO-8859-3: an unassigned byte")
        << QByteArray("<meta charset=latin3>\xb1\xa5") << QString::fromUtf16(u"<meta charset=latin3>ħ") + raw(0xa5)
        << QStringLiteral("as the page declares it (charset=latin3)");
    QTest::newRow("UTF-16LE by its mark: an odd byte at the end")
        << QByteArray("\xff\xfe<\0p\0>\0!", 9) << QStringLiteral("<p>") + raw('!') << QStringLiteral("by its byte-order mark");
    QTest::newRow("UTF-16BE without a mark, declared")
        << QByteArray("\0<\0m\0e\0t\0a\0 \0c\0h\0a\0r\0s\0e\0t\0=\0u\0t\0f\0-\0\x31\0\x36\0>\xd8\0", 44)
        << QStringLiteral("<meta charset=utf-16>") + raw(0xd8) + raw(0)
        << QStringLiteral("as the page declares it (charset=utf-16)");
}

void TestEncoding::rawBytesShowAsTheirOwnCharacters()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, shown);
    QFETCH(QString, why);
    Form1 &f = form1();
    const QString file = openPage(page);
    QCOMPARE(f.txtNotepad->text(), shown);
    auto *note = f.window()->findChild<QMessageBox *>(QStringLiteral("EncodingNote"));
    QVERIFY(note);
    QVERIFY2(note->text().contains(why), qPrintable(note->text()));
    // The note takes nothing from the editor: typing goes on there.
    QVERIFY(!note->isModal());
    typeIntoEditor(QStringLiteral("x"));
    QVERIFY(waitForKeys());
    QVERIFY(f.txtNotepad->text().startsWith(QLatin1Char('x')));
    f.mnuFileSave_Click();
    QCOMPARE(readFile(file).mid(page.startsWith("\xff\xfe") ? 2 : 0, 1), page.startsWith('\0') ? QByteArray("\0", 1) : "x");
}

void TestEncoding::openAgainInAnotherEncoding()
{
    Form1 &f = form1();
    // Russian in windows-1251 that declares nothing: by the rule it is Windows-1252.
    const QByteArray page = "<p>\xcf\xf0\xe8\xe2\xe5\xf2</p>";
    const QString file = path(QStringLiteral("russian.htm"));
    writeFile(file, page);
    modals().pickFile(file, QStringLiteral("Automatic"), QStringLiteral("Automatic"));
    f.mnuFileOpen_Click();
    QVERIFY(modals().done());
    QCOMPARE(f.pageEncoding.encoding, Encoding::Windows1252);
    QCOMPARE(f.txtNotepad->text(), QString::fromUtf16(u"<p>Ïðèâåò</p>"));

    // Open again with the encoding chosen; the next Open starts from Automatic again.
    modals().answer(QMessageBox::No);
    modals().pickFile(file, QStringLiteral("windows-1251"), QStringLiteral("Automatic"));
    f.mnuFileOpen_Click();
    QVERIFY(modals().done());
    QCOMPARE(textencoding::name(f.pageEncoding.encoding), QStringLiteral("windows-1251"));
    QCOMPARE(f.txtNotepad->text(), QString::fromUtf16(u"<p>Привет</p>"));
    typeIntoEditor(QStringLiteral("Ж"));
    QVERIFY(waitForKeys());
    f.mnuFileSave_Click();
    QCOMPARE(readFile(file), "\xc6" + page + "\r\n");

    // A UTF-16 page chosen as such keeps its mark out of the box.
    writeFile(file, QByteArray("\xff\xfe<\0p\0>\0", 8));
    modals().pickFile(file, QStringLiteral("UTF-16LE"), QStringLiteral("Automatic"));
    f.mnuFileOpen_Click();
    QVERIFY(modals().done());
    QCOMPARE(f.txtNotepad->text(), QStringLiteral("<p>"));
    QVERIFY(f.pageEncoding.byteOrderMark);
    // The other dialogs of the program offer no choice of encoding.
    QVERIFY(f.cdbOpenSave.Encodings.isEmpty());
}

void TestEncoding::saveAsInAnotherEncoding_data()
{
    QTest::addColumn<QByteArray>("page");     // UTF-8
    QTest::addColumn<QString>("encoding");    // chosen in Save As
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<bool>("declarationEdited");

    QTest::newRow("UTF-8 to Shift_JIS: the declaration names it")
        << utf8(u"<meta charset=\"utf-8\"><p>日本</p>") << QStringLiteral("Shift_JIS")
        << QByteArray("<meta charset=\"Shift_JIS\"><p>\x93\xfa\x96\x7b</p>\r\n") << true;
    QTest::newRow("UTF-8 to ISO-8859-2, declared by http-equiv")
        << utf8(u"<meta http-equiv=content-type content='text/html; charset=utf-8'>żółw")
        << QStringLiteral("ISO-8859-2")
        << QByteArray("<meta http-equiv=content-type content='text/html; charset=ISO-8859-2'>\xbf\xf3\xb3w\r\n")
        << true;
    QTest::newRow("nothing declared: a declaration just inside <head>")
        << utf8(u"<!DOCTYPE html><html><HEAD lang=pl><title>żółw</title>") << QStringLiteral("windows-1250")
        << QByteArray("<!DOCTYPE html><html><HEAD lang=pl><meta charset=\"windows-1250\"><title>\xbf\xf3\xb3w"
                      "</title>\r\n")
        << true;
    QTest::newRow("nothing declared, no <head>: after the document type")
        << utf8(u"<!doctype html><p>Привет") << QStringLiteral("KOI8-R")
        << QByteArray("<!doctype html><meta charset=\"KOI8-R\"><p>\xf0\xd2\xc9\xd7\xc5\xd4\r\n") << true;
    QTest::newRow("to UTF-16LE: its byte-order mark")
        << utf8(u"<meta charset=utf-8>日") << QStringLiteral("UTF-16LE")
        << QByteArray("\xff\xfe<\0m\0e\0t\0a\0 \0c\0h\0a\0r\0s\0e\0t\0=\0u\0t\0f\0-\0\x38\0>\0\xe5\x65\r\0\n\0", 48)
        << false;
}

void TestEncoding::saveAsInAnotherEncoding()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, encoding);
    QFETCH(QByteArray, saved);
    QFETCH(bool, declarationEdited);
    Form1 &f = form1();
    openPage(page);
    const QString shown = f.txtNotepad->text();
    const QString target = path(QStringLiteral("saved.htm"));
    // The choice shows the page's own encoding first.
    modals().pickFile(target, encoding, QStringLiteral("UTF-8"));
    f.mnuFileSaveAs_Click();
    QVERIFY(modals().done());
    QCOMPARE(readFile(target), saved);
    QCOMPARE(textencoding::name(f.pageEncoding.encoding), encoding);
    const QString edited = f.txtNotepad->text();
    QCOMPARE(edited != shown, declarationEdited);
    if (declarationEdited) {
        // The declaration's change is one step for Undo, and for Redo.
        pressKey(f.window(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.txtNotepad->text(), shown);
        pressKey(f.window(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(f.txtNotepad->text(), edited);
        // Undone and redone, the text is unsaved again.
        modals().answer(QMessageBox::No);
    }

    // The next Open, by the page's own rule, reads the same characters, and the CR LF of
    // the save, in the page's encoding.
    modals().pickFile(target);
    f.mnuFileOpen_Click();
    QVERIFY(modals().done());
    QCOMPARE(textencoding::name(f.pageEncoding.encoding), encoding);
    QCOMPARE(f.txtNotepad->text(), edited + QStringLiteral("\r\n"));
}

namespace {

// Bytes this process has had from read calls so far.
qint64 bytesRead()
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/io")).split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

QByteArray preview() { return readFile(previewfile::path()); }

QByteArray rawByte(uchar byte) { return QString::fromUcs4(std::u32string(1, textencoding::rawByteCharacter(byte)).data(), 1).toUtf8(); }

// The page's bytes of text as the preview file must hold them.
QByteArray previewOf(textencoding::PageEncoding page, const QByteArray &text)
{
    return textencoding::encode(page, {text.constData(), text.size(), nullptr, 0}).bytes +
           textencoding::lineEnd(page).toByteArray();
}

// Bytes of ASCII that take a page past the start in which its encoding is decided, so
// that what follows is read stretch by stretch.
QByteArray pastTheHead(const QByteArray &start = {})
{
    QByteArray page = start;
    while (page.size() <= textencoding::DeclarationWindow + 40)
        page += "<p>a line of plain text</p>\r\n";
    return page;
}

QByteArray repeated(const QByteArray &bytes, int times)
{
    QByteArray all;
    for (int i = 0; i < times; ++i)
        all += bytes + QByteArray::number(i % 10);
    return all;
}

QByteArray utf16le(const char16_t *text)
{
    const QString s = QString::fromUtf16(text);
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

} // namespace

void TestEncoding::writeAfterAnEditTakesOverTheBytesPastIt_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::addColumn<QByteArray>("line"); // the box's text of one line, repeated to about 1 MB
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("removed");     // bytes removed where the edit puts its text
    QTest::addColumn<bool>("foreign");    // another program writes into the preview file first
    const struct
    {
        const char *name;
        Encoding encoding;
        bool mark;
        QByteArray line;
    } pages[] = {
        {"Windows-1252", Encoding::Windows1252, false, utf8(u"<p>café “naïve” € \u0081 x</p>\r\n")},
        {"Shift_JIS", Encoding::ShiftJis, false, utf8(u"<p>日本語の文章 ｱ ") + rawByte(0xA0) + "</p>\r\n"},
        {"UTF-16LE", Encoding::Utf16LE, true, utf8(u"<p>日本 x 😀</p>\r\n")},
        {"ISO-2022-JP", Encoding::Iso2022Jp, false, utf8(u"<p>日本語 text ｱ</p>\r\n")},
        // Every stretch begins in the same character set, which a letter typed in front of
        // one leaves.
        {"ISO-2022-JP without ASCII", Encoding::Iso2022Jp, false, utf8(u"日本語の文章")},
        {"EUC-KR", Encoding::EucKr, false, utf8(u"<p>한국어 문장</p>\r\n")},
        {"GB18030", Encoding::Gb18030, false, utf8(u"<p>中文 😀</p>\r\n")},
    };
    for (const auto &page : pages) {
        for (const char *where : {"start", "middle", "end", "at a stretch", "before a stretch"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(page.name), QLatin1String(where))))
                << page.encoding << page.mark << page.line << QString::fromLatin1(where) << 0 << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, the character before a stretch replaced").arg(QLatin1String(page.name))))
            << page.encoding << page.mark << page.line << QStringLiteral("before a stretch") << -1 << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, a character's first byte removed").arg(QLatin1String(page.name))))
            << page.encoding << page.mark << page.line << QStringLiteral("middle") << 1 << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, preview file written by another program").arg(QLatin1String(page.name))))
            << page.encoding << page.mark << page.line << QStringLiteral("middle") << 0 << true;
    }
}

// A write after an edit converts the text only up to where it joins what the preview file
// already holds past the edit, and takes the rest from there: whatever the edit, wherever
// it falls against the stretches the files were written in, the file holds exactly what
// converting the whole text gives.
void TestEncoding::writeAfterAnEditTakesOverTheBytesPastIt()
{
    QFETCH(Encoding, encoding);
    QFETCH(bool, byteOrderMark);
    QFETCH(QByteArray, line);
    QFETCH(QString, where);
    QFETCH(int, removed);
    QFETCH(bool, foreign);
    const textencoding::PageEncoding page{encoding, byteOrderMark};
    QByteArray text = line.repeated(int((1 << 20) / line.size()));
    previewfile::Store store;
    qint64 split = text.size();
    QString error;
    const auto write = [&] {
        return previewfile::writeEncoded(
            store, page, {text.constData(), split, text.constData() + split, text.size() - split}, &error);
    };
    QVERIFY2(write(), qPrintable(error));
    QVERIFY(preview() == previewOf(page, text));
    // The start of the character in front of offset at.
    const auto characterBefore = [&](qint64 at) {
        do
            --at;
        while (at > 0 && (uchar(text[at]) & 0xC0) == 0x80);
        return at;
    };
    // Three edits, so that each file is written after an edit at least once.
    const QByteArray inserted = utf8(u"中a");
    for (int edit = 0; edit < 3; ++edit) {
        const QString at = edit < 2 ? where : QStringLiteral("middle");
        const auto &points = store.visible.resumePoints;
        QVERIFY(points.size() > 4);
        const qint64 stretch = points[points.size() / 2].box;
        qint64 from = at == QLatin1String("start") ? 0
                      : at == QLatin1String("end") ? text.size()
                      : at == QLatin1String("at a stretch") ? stretch
                      : at == QLatin1String("before a stretch") ? characterBefore(stretch)
                                                                : characterBefore(text.size() / 2);
        const qint64 cut = removed < 0 ? stretch - from : std::min<qint64>(removed, text.size() - from);
        if (foreign && edit == 0) {
            // Its bytes where the file's tail is, its size as it was, a later time.
            const QString file = previewfile::path();
            QByteArray bytes = preview();
            bytes.replace(bytes.size() - 100, 10, QByteArray(10, 'X'));
            writeFile(file, bytes);
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
            st.st_mtim.tv_sec += 1;
            const timespec times[2] = {st.st_atim, st.st_mtim};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0);
        }
        // As the box tells its changes: the bytes in front of the edit and after it are as they were.
        store.followChanges(from, text.size() - from - cut);
        text.replace(from, cut, inserted);
        split = from + inserted.size();
        const qint64 readBefore = bytesRead();
        QVERIFY2(write(), qPrintable(error));
        const qint64 read = bytesRead() - readBefore;
        const QByteArray expected = previewOf(page, text);
        QVERIFY2(preview() == expected, qPrintable(QStringLiteral("edit %1 at %2 of %3").arg(edit).arg(from).arg(text.size())));
        // The bytes past the edit came from the preview file, not from converting them again.
        const qint64 after = expected.size() - expected.size() * from / text.size();
        if (!foreign && at != QLatin1String("end"))
            QVERIFY2(read >= after / 2, qPrintable(QStringLiteral("%1 of %2 bytes read").arg(read).arg(after)));
    }
}

void TestEncoding::writeFromAStretchThatAnEditJoinsOnto_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::newRow("UTF-16LE") << Encoding::Utf16LE << true;
    QTest::newRow("UTF-16BE") << Encoding::Utf16BE << false;
    QTest::newRow("UTF-8 with a byte-order mark") << Encoding::Utf8 << true;
    QTest::newRow("Windows-1252") << Encoding::Windows1252 << false;
    QTest::newRow("Shift_JIS") << Encoding::ShiftJis << false;
    QTest::newRow("ISO-2022-JP") << Encoding::Iso2022Jp << false;
}

// Bytes in the box that make no character (any bytes can be typed into it) become one
// with a byte put in after them: the file the write goes into holds their conversion as
// single bytes, up to a stretch that began right after them, and the write from that
// stretch on must convert them again with the character they now begin.
void TestEncoding::writeFromAStretchThatAnEditJoinsOnto()
{
    QFETCH(Encoding, encoding);
    QFETCH(bool, byteOrderMark);
    const textencoding::PageEncoding page{encoding, byteOrderMark};
    // The first two bytes of a three-byte character, then a letter: each line holds
    // places where a continuation byte makes them one character.
    QByteArray text = QByteArray("\xED\x95" "a").repeated(300000);
    previewfile::Store store;
    QString error;
    const auto write = [&] {
        return previewfile::writeEncoded(store, page, {text.constData(), text.size(), nullptr, 0}, &error);
    };
    // Twice, so that the next write goes into a file that holds the text.
    QVERIFY2(write() && write(), qPrintable(error));
    QVERIFY(preview() == previewOf(page, text));
    qint64 at = -1;
    for (const auto &point : store.spare.known.resumePoints) {
        if (point.box > 0 && point.box % 3 == 2) {
            at = point.box;
            break;
        }
    }
    QVERIFY2(at > 0, "no stretch began right after the two bytes");
    store.followChanges(at, text.size() - at);
    text.insert(at, '\x82');
    QVERIFY2(write(), qPrintable(error));
    const QByteArray expected = previewOf(page, text);
    const QByteArray written = preview();
    qsizetype differs = 0;
    while (differs < std::min(written.size(), expected.size()) && written[differs] == expected[differs])
        ++differs;
    QVERIFY2(written == expected, qPrintable(QStringLiteral("from byte %1 of %2, the edit at %3")
                                                 .arg(differs).arg(expected.size()).arg(at)));
}

void TestEncoding::keysKeepThePreviewOfALargePageWhole_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("hasFile"); // each key writes the text before it
    const auto utf16 = [](const char16_t *text) {
        const QString s = QString::fromUtf16(text);
        return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    };
    const struct
    {
        const char *name;
        QByteArray head;
        QByteArray line;
    } pages[] = {
        {"Windows-1252", QByteArray(), "<p>caf\xe9 \x93na\xefve\x94 \x80 \x81</p>\r\n"},
        {"Shift_JIS", meta("shift_jis"), "<p>\x93\xfa\x96\x7b\x8c\xea \xb1 \xa0</p>\r\n"},
        {"UTF-16LE", "\xff\xfe", utf16(u"<p>日本 x 😀</p>\r\n")},
        {"ISO-2022-JP", meta("iso-2022-jp"), "<p>\x1b$BF|K\\8l\x1b(B text \x1b(I1\x1b(B</p>\r\n"},
    };
    for (const auto &page : pages)
        for (const bool hasFile : {false, true})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(page.name), hasFile ? "has file" : "no file")))
                << page.head + page.line.repeated(int((600 << 10) / page.line.size())) << hasFile;
}

// Keys, Backspace, a paste and Undo at the start, the middle and the end of a large page
// in another encoding: the preview file holds the text as Save would write it, byte for
// byte, after each change or before each key.
void TestEncoding::keysKeepThePreviewOfALargePageWhole()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, hasFile);
    Form1 &f = form1();
    openPage(content);
    QVERIFY(f.pageEncoding.encoding != Encoding::Utf8);
    f.intHasFile = hasFile ? 1 : 0;
    QByteArray expected;
    QObject probe;
    const auto expectNow = [&] { expected = previewOf(f.pageEncoding, editorBytes()); };
    if (hasFile)
        connect(f.txtNotepad, &NotepadBox::KeyPress, &probe, [&](int &) { expectNow(); });
    else
        connect(f.txtNotepad, &NotepadBox::Change, &probe, expectNow);
    QWidget *window = f.window();
    const auto goTo = [&](qint64 at) {
        f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(at));
    };
    const auto check = [&](const char *after) {
        QVERIFY2(!expected.isEmpty(), after);
        QVERIFY2(readFile(previewfile::path()) == expected, after);
    };
    const auto typeTwice = [&](const char *after) {
        typeText(window, QStringLiteral("a"));
        check(after);
        typeText(window, QStringLiteral("中"));
        check(after);
    };
    const qint64 length = f.txtNotepad->byteLength();
    goTo(length / 2);
    typeTwice("keys in the middle");
    typeTwice("more keys in the middle");
    goTo(length / 3);
    pressKey(window, Qt::Key_Backspace);
    typeTwice("keys after Backspace");
    goTo(0);
    typeTwice("keys at the start");
    goTo(f.txtNotepad->byteLength());
    typeTwice("keys at the end");
    QApplication::clipboard()->setText(QStringLiteral("pasted\nlines 日本"));
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(length / 2), long(length / 2 + 5000));
    pressKey(window, Qt::Key_V, Qt::ControlModifier);
    if (!hasFile)
        check("Ctrl+V over a selection");
    pressKey(window, Qt::Key_Z, Qt::ControlModifier);
    if (!hasFile)
        check("Undo");
    goTo(length / 2 + 100);
    typeTwice("keys after Undo");
    // More than a stretch of the files, so that stretches began inside what goes.
    f.txtNotepad->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(length / 4), long(length * 3 / 4));
    pressKey(window, Qt::Key_Delete);
    if (!hasFile)
        check("Delete of a selection");
    typeTwice("keys after Delete");
}

void TestEncoding::readInStretchesAsReadWhole_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("chosen"); // in the Open dialog
    QTest::addColumn<Encoding>("encoding");
    const QString automatic = QStringLiteral("Automatic");
    QTest::newRow("UTF-8: characters of two, three and four bytes")
        << pastTheHead() + repeated("caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x98\x80", 40) << automatic
        << Encoding::Utf8;
    QTest::newRow("UTF-8 declared: bytes that are no character kept")
        << pastTheHead("<meta charset=utf-8>") + repeated("caf\xe9 \xe2\x82 \xf0\x9f\xc3\xa9", 40) << automatic
        << Encoding::Utf8;
    QTest::newRow("UTF-8 with its byte-order mark")
        << pastTheHead("\xef\xbb\xbf") + repeated("\xc3\xa9\xe4\xb8\xad", 40) << automatic << Encoding::Utf8;
    QTest::newRow("nothing declared: ASCII, then a byte that is no UTF-8")
        << pastTheHead() + repeated("caf\xe9 \x93quoted\x94", 40) << automatic << Encoding::Windows1252;
    QTest::newRow("nothing declared: UTF-8, then a byte that is no UTF-8")
        << pastTheHead() + repeated("caf\xc3\xa9", 40) + pastTheHead() + "na\xefve" << automatic
        << Encoding::Windows1252;
    QTest::newRow("nothing declared: UTF-8, and a character cut off at the end")
        << pastTheHead() + repeated("caf\xc3\xa9", 40) + "\xe2\x82" << automatic << Encoding::Windows1252;
    QTest::newRow("nothing declared: ASCII, and a character cut off at the end")
        << pastTheHead() + "\xf0\x9f\x98" << automatic << Encoding::Windows1252;
    QTest::newRow("Shift_JIS: pairs, lone lead bytes, one at the end")
        << pastTheHead("<meta charset=shift_jis>") + repeated("\x93\xfa\x96\x7b\x8c\xea \xb1\x93 \x81\x7f", 40) + "\x93"
        << automatic << Encoding::ShiftJis;
    QTest::newRow("gb18030: characters of four bytes")
        << pastTheHead("<meta charset=gb18030>") + repeated("\xd6\xd0\x81\x30\x81\x30\x94\x39\xfc\x36\x81\x30\x81", 40)
        << automatic << Encoding::Gb18030;
    QTest::newRow("ISO-2022-JP: escapes, one that is none, one left open at the end")
        << pastTheHead("<meta charset=iso-2022-jp>") +
               repeated("\x1b$BF|K\\8l\x1b(B \x1b(I1\x1b(B \x1b(J\\\x1b(B \x1b(Z \x1b$@F|\x1b(B \x80\x0e", 30) + "\x1b$BF"
        << automatic << Encoding::Iso2022Jp;
    QTest::newRow("UTF-16LE: surrogate pairs, a lone surrogate, an odd last byte")
        << QByteArray("\xff\xfe") + utf16le(u"<p>plain text</p>\r\n").repeated(80) +
               repeated(utf16le(u"é😀中") + QByteArray("\x00\xd8", 2) + utf16le(u"x"), 40) + "!"
        << automatic << Encoding::Utf16LE;
    QTest::newRow("windows-1251 chosen in the dialog")
        << pastTheHead() + repeated("\xcf\xf0\xe8\xe2\xe5\xf2 \x98", 40) << QStringLiteral("windows-1251")
        << Encoding::Windows1251;
    QTest::newRow("a page shorter than its start") << QByteArray("<p>caf\xc3\xa9</p>") << automatic
                                                   << Encoding::Utf8;
}

void TestEncoding::readInStretchesAsReadWhole()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, chosen);
    QFETCH(Encoding, encoding);
    Form1 &f = form1();
    // The page read whole, as the box is to hold it.
    QByteArray whole = page;
    textencoding::Opened expected;
    QString error;
    QVERIFY(textencoding::toBoxText(&whole, NotepadBox::MaxBytes, textencoding::encodingNamed(chosen), &expected,
                                    &error));
    QCOMPARE(expected.page.encoding, encoding);
    const QString file = path(QStringLiteral("page.htm"));
    writeFile(file, page);
    // Stretches that cut every character, escape and pair somewhere.
    for (const qint64 stretch : {1, 2, 3, 5, 7, 1000}) {
        documentfile::setReadStretch(stretch);
        f.intSaved = 1;
        modals().pickFile(file, chosen, QStringLiteral("Automatic"));
        f.mnuFileOpen_Click();
        QVERIFY(modals().done());
        QCOMPARE(f.caption(), file);
        QVERIFY2(editorBytes() == whole, qPrintable(QStringLiteral("read %1 bytes at a time").arg(stretch)));
        QVERIFY(f.pageEncoding == expected.page);
        if (auto *note = f.window()->findChild<QMessageBox *>(QStringLiteral("EncodingNote")))
            QVERIFY2(note->text().contains(expected.why) && note->text().contains(QString::number(expected.rawBytes)),
                     qPrintable(note->text()));
    }
    f.mnuFileSave_Click();
    QCOMPARE(readFile(file), page + textencoding::lineEnd(expected.page).toByteArray());
}

// Q_OBJECT is used in a .cpp here, so the moc output has to be included in this same file, after
// the class.
QUILLARY_TEST_MAIN(TestEncoding)
#include "tst_encoding.moc"
