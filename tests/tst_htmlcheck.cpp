// Problems in the page marked where they are: what tidy reports and where the marks go,
// marks dropped where the text was edited, F8 and Shift+F8, hover tooltips, large pages, and
// that checking changes nothing of the document, its undo history or the preview file.
#include "testsupport.h"

#include "problems/htmlcheck.h"
#include "colouring/htmlcolours.h"
#include "problems/pageproblems.h"
#include "preview/previewfile.h"

#include <QSignalSpy>
#include <QStyleFactory>
#include <QTextDocument>
#include <QToolTip>

using namespace testsupport;
using pageproblems::Kind;

class TestHtmlCheck : public EditorSuite
{
    Q_OBJECT
private Q_SLOTS:
    void placesFollowTidysColumns_data();
    void placesFollowTidysColumns();
    void marksOfKnownProblems_data();
    void marksOfKnownProblems();
    void editedMarkIsDropped_data();
    void editedMarkIsDropped();
    void f8GoesToNextAndPrevious();
    void hoverShowsTheMessage();
    void checkingIsDisplayOnly();
    void supersededCheckShowsOnlyTheLater();
    void largePageIsCheckedOnlyOnF8();
    void marksAreBounded();
    void deepNestingIsCheckedOrRefused_data();
    void deepNestingIsCheckedOrRefused();
    void squiggleColoursReadOnThePaper_data();
    void squiggleColoursReadOnThePaper();
    void switchedOffShowsNothing();
};

namespace {

using Sci = QsciScintillaBase;

QByteArray page(const QByteArray &body)
{
    return "<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n" + body + "\n</body></html>\n";
}

NotepadBox *box() { return form1().txtNotepad; }
HtmlCheck *check() { return form1().txtNotepadCheck; }

// Puts the page into the box and waits for its marks.
bool loadAndCheck(const QByteArray &bytes, int timeout = 20000)
{
    QSignalSpy done(check(), &HtmlCheck::checked);
    setEditorBytes(bytes);
    return done.wait(timeout);
}

QByteArray textOf(const HtmlCheck::Shown &m) { return editorBytes().mid(m.start, m.end - m.start); }

QString plainTip()
{
    QTextDocument doc;
    doc.setHtml(QToolTip::text());
    return doc.toPlainText();
}

qint64 caret() { return box()->SendScintilla(Sci::SCI_GETCURRENTPOS); }

} // namespace

void TestHtmlCheck::placesFollowTidysColumns_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("ascii") << QByteArray("abc ");
    QTest::newRow("tabs") << QByteArray("\t\tx\t");
    QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ");
    QTest::newRow("dropped control characters") << QByteArray("\x01\x0b\x0c\x1fx");
    QTest::newRow("escape counts") << QByteArray("\x1bx");
    QTest::newRow("invalid bytes") << QByteArray("\xff\xfe\x80\x80 ");
    QTest::newRow("cut sequences") << QByteArray("\xe2\x82x\xf0\x9f\x98 ");
    QTest::newRow("overlong and too long") << QByteArray("\xc0\xaf\xf8\x88\x80\x80\x80 ");
    QTest::newRow("CR LF line") << QByteArray("a\r\nb ");
    QTest::newRow("CR line") << QByteArray("a\rb ");
    QTest::newRow("LF CR is two lines") << QByteArray("a\n\rb ");
}

void TestHtmlCheck::placesFollowTidysColumns()
{
    // The mark of an unknown entity starts on its '&' whatever came before it on the line.
    QFETCH(QByteArray, before);
    for (const bool bom : {false, true}) {
        const QByteArray bytes = (bom ? "\xef\xbb\xbf" : "") + page("<p>" + before + "&zork; and &blah;</p>");
        const pageproblems::Outcome outcome = pageproblems::check(bytes.constData(), bytes.size(), 100);
        const QList<pageproblems::Mark> marks = pageproblems::place(bytes.constData(), bytes.size(), outcome.reports);
        QByteArrayList entities;
        for (const pageproblems::Mark &m : marks)
            if (m.message.contains(QStringLiteral("unknown entity")))
                entities << bytes.mid(m.start, m.end - m.start);
        QCOMPARE(entities, QByteArrayList({"&zork;", "&blah;"}));
    }
}

void TestHtmlCheck::marksOfKnownProblems_data()
{
    QTest::addColumn<QByteArray>("body");
    // Each mark as "kind text: message part".
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("unclosed element") << QByteArray("<div class=\"a>b\">text")
                                      << QStringList{"W <div class=\"a>b\">: missing </div>"};
    QTest::newRow("unknown attribute") << QByteArray("<p class=\"a\" onclik=\"go()\">x</p>")
                                       << QStringList{"W onclik=\"go()\": proprietary attribute \"onclik\""};
    QTest::newRow("repeated attribute") << QByteArray("<p class=a title='b' CLASS = \"c\">x</p>")
                                        << QStringList{"W class=a: repeated attribute \"class\""};
    QTest::newRow("attribute value") << QByteArray("<table><tr><td colspan=x>y</td></tr></table>")
                                     << QStringList{"W colspan=x: <td> attribute \"colspan\" has invalid value \"x\""};
    QTest::newRow("bad entity") << QByteArray("<p>Fish &chips;</p>")
                                << QStringList{"W &chips;: unknown entity \"&chips\""};
    QTest::newRow("missing alt") << QByteArray("<p><img src=\"a.png\"></p>")
                                 << QStringList{"W <img src=\"a.png\">: <img> lacks \"alt\" attribute"};
    QTest::newRow("misnested end tag") << QByteArray("<p><b>x</i></b></p>")
                                       << QStringList{"W <b>: replacing unexpected i with </i>",
                                                      "W </b>: discarding unexpected </b>"};
    QTest::newRow("unknown element")
        << QByteArray("<p><zork>x</zork></p>")
        << QStringList{"E <zork>: <zork> is not recognized!", "W <zork>: discarding unexpected <zork>",
                       "W </zork>: discarding unexpected </zork>"};
    QTest::newRow("clean page") << QByteArray("<p>Fish &amp; chips <img src=\"a.png\" alt=\"\"></p>") << QStringList();
}

void TestHtmlCheck::marksOfKnownProblems()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);
    QVERIFY(loadAndCheck(page(body)));
    const QList<HtmlCheck::Shown> marks = check()->marks();
    QCOMPARE(marks.size(), expected.size());
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const QString head = QStringLiteral("%1 %2: ").arg(marks[i].kind == Kind::Error ? "E" : "W",
                                                            QString::fromUtf8(textOf(marks[i])));
        const QString want = expected[i];
        QVERIFY2(want.startsWith(head), qPrintable(head + marks[i].message + " / " + want));
        QVERIFY2(marks[i].message.contains(want.mid(head.size())), qPrintable(marks[i].message + " / " + want));
    }
}

void TestHtmlCheck::editedMarkIsDropped_data()
{
    QTest::addColumn<int>("offset"); // from the start of "&aa;"
    QTest::addColumn<bool>("dropped");
    QTest::newRow("inside") << 2 << true;
    QTest::newRow("at its end") << 4 << true;
    QTest::newRow("at its start") << 0 << true;
    QTest::newRow("elsewhere") << -3 << false;
}

void TestHtmlCheck::editedMarkIsDropped()
{
    QFETCH(int, offset);
    QFETCH(bool, dropped);
    const QByteArray bytes = page("<p>x &aa; y &bb;</p>");
    QVERIFY(loadAndCheck(bytes));
    QCOMPARE(check()->marks().size(), 2);
    box()->SendScintilla(Sci::SCI_GOTOPOS, long(bytes.indexOf("&aa;") + offset));
    typeIntoEditor(QStringLiteral("q"));
    // At once, before any new check: the marks move with the text, and the edited one goes.
    const QList<HtmlCheck::Shown> marks = check()->marks();
    QByteArrayList texts;
    for (const HtmlCheck::Shown &m : marks)
        texts << textOf(m);
    QCOMPARE(texts, dropped ? QByteArrayList{"&bb;"} : QByteArrayList({"&aa;", "&bb;"}));
    QVERIFY(check()->messagesAt(editorBytes().indexOf("&bb;")).contains(QStringLiteral("\"&bb\"")));
}

void TestHtmlCheck::f8GoesToNextAndPrevious()
{
    const QByteArray bytes = page("<p>&one; <img src=\"x\"> &two;</p>");
    QVERIFY(loadAndCheck(bytes));
    QObject listener;
    int events = 0;
    connect(box(), &NotepadBox::KeyPress, &listener, [&] { ++events; });
    connect(box(), &NotepadBox::Change, &listener, [&] { ++events; });
    const qint64 one = bytes.indexOf("&one;"), img = bytes.indexOf("<img"), two = bytes.indexOf("&two;");
    struct Step
    {
        Qt::KeyboardModifiers modifiers;
        qint64 to;
        const char *message;
    };
    const Step steps[] = {{Qt::NoModifier, one, "\"&one\""},    {Qt::NoModifier, img, "lacks \"alt\""},
                          {Qt::NoModifier, two, "\"&two\""},    {Qt::NoModifier, one, "\"&one\""},
                          {Qt::ShiftModifier, two, "\"&two\""}, {Qt::ShiftModifier, img, "lacks \"alt\""}};
    for (const Step &step : steps) {
        pressKey(form1().window(), Qt::Key_F8, step.modifiers);
        QCOMPARE(caret(), step.to);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(plainTip().contains(QString::fromUtf8(step.message)), qPrintable(plainTip()));
    }
    QCOMPARE(events, 0);
    QCOMPARE(editorBytes(), bytes);
}

void TestHtmlCheck::hoverShowsTheMessage()
{
    const QByteArray bytes = page("<p>Some text, then <img src=\"a.png\"> here.</p>");
    QVERIFY(loadAndCheck(bytes));
    const long inMark = long(bytes.indexOf("<img") + 3);
    QWidget *viewport = box()->viewport();
    const QPoint at(int(box()->SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, inMark)) + 2,
                    int(box()->SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0UL, inMark)) + 4);
    QWidget *top = form1().window();
    QTest::mouseMove(top->windowHandle(), viewport->mapTo(top, at));
    QTRY_VERIFY(QToolTip::isVisible());
    // The tag in tidy's message shows as written, not as markup.
    QCOMPARE(plainTip(), QStringLiteral("<img> lacks \"alt\" attribute"));
    // Away from the mark, no message.
    QTest::mouseMove(top->windowHandle(), viewport->mapTo(top, QPoint(2, viewport->height() - 4)));
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestHtmlCheck::checkingIsDisplayOnly()
{
    // The same keys with the check off and on: the same preview file, bytes, undo history,
    // save point and events; the check itself writes nothing.
    QByteArray preview[2], text[2];
    int events[2] = {0, 0};
    for (const bool on : {false, true}) {
        check()->setEnabled(on);
        setEditorBytes(page("<p>&one;</p>"));
        box()->SendScintilla(Sci::SCI_GOTOPOS, long(editorBytes().indexOf("</p>")));
        QObject listener;
        connect(box(), &NotepadBox::KeyPress, &listener, [&] { ++events[on]; });
        connect(box(), &NotepadBox::Change, &listener, [&] { ++events[on]; });
        QSignalSpy done(check(), &HtmlCheck::checked);
        typeIntoEditor(QStringLiteral(" &two; <b>"));
        const QByteArray written = readFile(previewfile::path());
        const QDateTime stamp = QFileInfo(previewfile::path()).lastModified();
        const long modified = box()->SendScintilla(Sci::SCI_GETMODIFY);
        const qint16 saved = form1().intSaved;
        if (on) {
            QVERIFY(done.wait(20000));
            QCOMPARE(check()->marks().size(), 3);
        } else {
            QVERIFY(!check()->isPending());
            QVERIFY(check()->marks().isEmpty());
        }
        QCOMPARE(readFile(previewfile::path()), written);
        QCOMPARE(QFileInfo(previewfile::path()).lastModified(), stamp);
        QCOMPARE(box()->SendScintilla(Sci::SCI_GETMODIFY), modified);
        QCOMPARE(form1().intSaved, saved);
        preview[on] = written;
        // Undo takes back the keys typed, one by one, and nothing else.
        for (int i = 0; i < 10; ++i)
            pressKey(form1().window(), Qt::Key_Z, Qt::ControlModifier);
        text[on] = editorBytes();
        QVERIFY(!box()->SendScintilla(Sci::SCI_CANUNDO));
    }
    QCOMPARE(preview[1], preview[0]);
    QCOMPARE(text[1], text[0]);
    QCOMPARE(text[1], page("<p>&one;</p>"));
    QCOMPARE(events[1], events[0]);
}

void TestHtmlCheck::supersededCheckShowsOnlyTheLater()
{
    // F8 starts a check at once; tidy takes a while over a few megabytes, and a key typed
    // meanwhile makes its result stale.
    check()->setPause(600000);
    QByteArray body = "<p>&first; x</p>\n";
    while (body.size() < 4 << 20)
        body += "<p>An ordinary line of a page.</p>\n";
    const QByteArray first = page(body);
    setEditorBytes(first);
    QSignalSpy done(check(), &HtmlCheck::checked);
    pressKey(form1().window(), Qt::Key_F8);
    QVERIFY(check()->isRunning());
    box()->SendScintilla(Sci::SCI_GOTOPOS, long(first.indexOf("x</p>")));
    typeIntoEditor(QStringLiteral("&"));
    QVERIFY(done.wait(20000));
    QTRY_VERIFY(!check()->isRunning());
    QCOMPARE(done.size(), 1);
    const QList<HtmlCheck::Shown> marks = check()->marks();
    QByteArrayList texts;
    for (const HtmlCheck::Shown &m : marks)
        texts << textOf(m);
    QCOMPARE(texts, QByteArrayList({"&first;", "&x"}));
}

void TestHtmlCheck::largePageIsCheckedOnlyOnF8()
{
    QByteArray body = "<p>&early;</p>\n<p>&next;</p>\n";
    const QByteArray line = "<p>An ordinary line of a large page.</p>\n";
    body.reserve(HtmlCheck::CheckedWhileTyping + 4096);
    while (body.size() <= HtmlCheck::CheckedWhileTyping)
        body += line;
    const QByteArray bytes = page(body);
    setEditorBytes(bytes);
    QVERIFY(!check()->isPending());
    box()->SendScintilla(Sci::SCI_GOTOPOS, long(bytes.indexOf("<p>&early;")));
    typeIntoEditor(QStringLiteral("x"));
    QVERIFY(!check()->isPending());
    QSignalSpy done(check(), &HtmlCheck::checked);
    pressKey(form1().window(), Qt::Key_F8);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(plainTip(), QStringLiteral("Checking the page\u2026"));
    QVERIFY(done.wait(60000));
    // Once checked, the caret goes to the first problem; its tooltip says so, once.
    QCOMPARE(caret(), qint64(editorBytes().indexOf("&early;")));
    QTRY_VERIFY(plainTip().contains(QStringLiteral("\"&early\"")));
    QVERIFY(plainTip().contains(QStringLiteral("checked only when F8 is pressed")));
    pressKey(form1().window(), Qt::Key_F8);
    QCOMPARE(caret(), qint64(editorBytes().indexOf("&next;")));
    QVERIFY(plainTip().contains(QStringLiteral("\"&next\"")));
    QVERIFY(!plainTip().contains(QStringLiteral("F8")));
}

void TestHtmlCheck::marksAreBounded()
{
    QByteArray body;
    for (int i = 0; i < HtmlCheck::MostMarks + 50; ++i)
        body += "<p>&bad" + QByteArray::number(i) + ";</p>\n";
    QVERIFY(loadAndCheck(page(body)));
    const QList<HtmlCheck::Shown> marks = check()->marks();
    QCOMPARE(marks.size(), HtmlCheck::MostMarks);
    QVERIFY(textOf(marks.front()) == "&bad0;");
    QVERIFY2(marks.back().message.contains(QStringLiteral("Only the first %1 problems are marked.").arg(QLocale().toString(HtmlCheck::MostMarks))),
             qPrintable(marks.back().message));
    QVERIFY(!marks.front().message.contains(QStringLiteral("Only the first")));
}

void TestHtmlCheck::deepNestingIsCheckedOrRefused_data()
{
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("checked");
    // Deeper than the stack of an ordinary thread lets tidy go, within the bound.
    QTest::newRow("tables within the bound") << QByteArray("<table><tr><td>") << 40000 << true;
    QTest::newRow("divisions past the bound") << QByteArray("<div>") << 60000 << false;
}

void TestHtmlCheck::deepNestingIsCheckedOrRefused()
{
    QFETCH(QByteArray, open);
    QFETCH(int, depth);
    QFETCH(bool, checked);
    QVERIFY(loadAndCheck(page(open.repeated(depth) + "&x;"), 120000));
    QCOMPARE(!check()->marks().isEmpty(), checked);
    pressKey(form1().window(), Qt::Key_F8);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(plainTip().contains(QStringLiteral("too deeply")), !checked);
}

void TestHtmlCheck::squiggleColoursReadOnThePaper_data()
{
    QTest::addColumn<QPalette>("palette");
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QTest::newRow("light") << fusion->standardPalette();
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Text, QColor(225, 225, 225));
    QTest::newRow("dark") << dark;
}

void TestHtmlCheck::squiggleColoursReadOnThePaper()
{
    QFETCH(QPalette, palette);
    box()->setPalette(palette);
    const QColor paper = palette.color(QPalette::Active, QPalette::Base);
    auto colourOf = [](int indicator) {
        const long bgr = box()->SendScintilla(Sci::SCI_INDICGETFORE, indicator);
        return QColor(int(bgr & 0xff), int((bgr >> 8) & 0xff), int((bgr >> 16) & 0xff));
    };
    const QColor error = colourOf(HtmlCheck::ErrorIndicator), warning = colourOf(HtmlCheck::WarningIndicator);
    QVERIFY2(HtmlColours::contrastRatio(error, paper) >= 4.5, qPrintable(error.name()));
    QVERIFY2(HtmlColours::contrastRatio(warning, paper) >= 4.5, qPrintable(warning.name()));
    QVERIFY(std::abs(error.hslHue() - warning.hslHue()) >= 30);
    QCOMPARE(box()->SendScintilla(Sci::SCI_INDICGETSTYLE, HtmlCheck::ErrorIndicator), long(Sci::INDIC_SQUIGGLEPIXMAP));
}

void TestHtmlCheck::switchedOffShowsNothing()
{
    QVERIFY(loadAndCheck(page("<p>&one;</p>")));
    QCOMPARE(check()->marks().size(), 1);
    check()->setEnabled(false);
    QVERIFY(check()->marks().isEmpty());
    QCOMPARE(box()->SendScintilla(Sci::SCI_INDICATORVALUEAT, HtmlCheck::WarningIndicator,
                                  long(editorBytes().indexOf("&one;"))),
             0L);
    box()->SendScintilla(Sci::SCI_GOTOPOS, long(editorBytes().indexOf("</p>")));
    typeIntoEditor(QStringLiteral("&two;"));
    QVERIFY(!check()->isPending());
    pressKey(form1().window(), Qt::Key_F8);
    QVERIFY(editorBytes().contains("&one;&two;</p>"));
    QVERIFY(check()->marks().isEmpty());
}

QUILLARY_TEST_MAIN(TestHtmlCheck)
#include "tst_htmlcheck.moc"
