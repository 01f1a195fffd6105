// Problems in the page marked where they are: none on the valid pages of tests/pages/valid,
// the one mistake of each page of tests/pages/faulty on its line, where the marks go, marks
// dropped where the text was edited, F8 and Shift+F8, hover tooltips, large pages, when a
// check may start, and that checking changes nothing of the document, its undo history or
// the preview file.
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

// Tests the checker at two levels. Some tests hand raw bytes to pageproblems::check and compare
// the returned marks with the page's text; the others put text into the form's editor box, wait
// for HtmlCheck's checked signal and read its marks, the caret, the tooltip or the Scintilla
// indicators. Places are byte offsets throughout, so a mark's text is cut straight out of the
// page's bytes. A signal spy has to exist before the action that sets off a check, and texts are
// compared with the editor's current bytes once something has been typed.
class TestHtmlCheck : public EditorSuite
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs these slots in the order declared here. A slot ending in _data fills the table
    // for the slot of the same name without that ending, which then runs once per row.
    void validPageHasNoMark_data();
    void validPageHasNoMark();
    void faultyPageIsMarkedAtItsMistake_data();
    void faultyPageIsMarkedAtItsMistake();
    void openedValidPageShowsNoSquiggle();
    void placesFollowTheBytes_data();
    void placesFollowTheBytes();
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
    void queuedCheckStartsOnlyWhenItMay_data();
    void queuedCheckStartsOnlyWhenItMay();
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
    // The spy comes first, then the text. wait() returns true only for a signal that arrives while
    // it waits, so this relies on the check ending in the event loop and not inside
    // setEditorBytes.
    QSignalSpy done(check(), &HtmlCheck::checked);
    setEditorBytes(bytes);
    return done.wait(timeout);
}

// Cuts from the text as it is now, not as it was when checked. A mark that moved along with an
// edit therefore still gives its own words; end is one past the last byte.
QByteArray textOf(const HtmlCheck::Shown &m) { return editorBytes().mid(m.start, m.end - m.start); }

QString plainTip()
{
    QTextDocument doc;
    // The tip is rich text, so comparing it raw would compare escapes and tags. Passing it through
    // a document gives what the reader sees, with an escaped "<" back as "<".
    doc.setHtml(QToolTip::text());
    return doc.toPlainText();
}

// A byte position, so it compares directly with indexOf on the page's bytes, also after characters
// of several bytes.
qint64 caret() { return box()->SendScintilla(Sci::SCI_GETCURRENTPOS); }

} // namespace

namespace {

const char *const PagesFolder = QUILLARY_PAGES;

QByteArray pageFile(const QString &path)
{
    QFile file(path);
    // qFatal ends the whole run, not just one row: a page that cannot be read must not pass for an
    // empty one, which would be compared as if it were real.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return file.readAll();
}

int lineOf(const QByteArray &bytes, qint64 offset) { return int(bytes.left(offset).count('\n')) + 1; }

// The kinds of mistake as the faulty pages' list names them.
pageproblems::Fault faultNamed(const QString &name)
{
    using F = pageproblems::Fault;
    // The keys are the words used in the third column of expected.tsv. A kind needs an entry here
    // before a line of that list can name it.
    static const QHash<QString, F> faults = {
        {"left-open", F::LeftOpen},           {"closed-twice", F::ClosedTwice},
        {"stray-end-tag", F::StrayEndTag},    {"bad-nesting", F::BadNesting},
        {"unknown-element", F::UnknownElement}, {"unknown-attribute", F::UnknownAttribute},
        {"bad-reference", F::BadReference},   {"missing-alt", F::MissingAlt},
        {"duplicate-id", F::DuplicateId},     {"obsolete", F::Obsolete},
        {"duplicate-attribute", F::DuplicateAttribute}, {"bad-tag", F::BadTag},
        {"document", F::Document}};
    // value() would give a default Fault for an unknown name, so a slip in the list would be
    // tested as some other kind. Stopping here names the slip.
    if (!faults.contains(name))
        qFatal("no kind of mistake named %s", qPrintable(name));
    return faults.value(name);
}

QString describe(const QByteArray &bytes, const pageproblems::Mark &m)
{
    // The page's text and the message go in through one arg() call with two strings. Set one after
    // the other, a "%3" inside the page's text would be taken for the place of the message.
    return QStringLiteral("line %1 [%2]: %3")
        .arg(lineOf(bytes, m.start))
        .arg(QString::fromUtf8(bytes.mid(m.start, m.end - m.start)), m.message);
}

} // namespace

void TestHtmlCheck::validPageHasNoMark_data()
{
    QTest::addColumn<QString>("path");
    const QDir folder(QString::fromUtf8(PagesFolder) + QStringLiteral("/valid"));
    const QStringList names = folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    // entryList gives an empty list for a wrong or absent folder, and the test would then have no
    // page to look at. The lower bound turns that into a failure.
    QVERIFY(names.size() >= 40);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void TestHtmlCheck::validPageHasNoMark()
{
    QFETCH(QString, path);
    const QByteArray bytes = pageFile(path);
    const pageproblems::Outcome outcome = pageproblems::check(bytes.constData(), bytes.size(), 100);
    QStringList marks;
    // Collects the marks before judging, so that a failure lists all of them with their lines and
    // not just the first.
    for (const pageproblems::Mark &m : outcome.marks)
        marks << describe(bytes, m);
    QVERIFY2(marks.isEmpty(), qPrintable(marks.join(QLatin1Char('\n'))));
    // An empty list could also come from a page whose check was given up, so the two flags have to
    // be clear as well.
    QVERIFY(!outcome.truncated && !outcome.tooDeep);
}

void TestHtmlCheck::faultyPageIsMarkedAtItsMistake_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("words");
    // Every line on which the Nu Html Checker reports an error: the marks stay on them.
    QTest::addColumn<QList<int>>("reported");
    const QString folder = QString::fromUtf8(PagesFolder) + QStringLiteral("/faulty");
    const QStringList lines = QString::fromUtf8(pageFile(folder + QStringLiteral("/expected.tsv"))).split(QLatin1Char('\n'));
    int rows = 0;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty())
            continue;
        const QStringList f = line.split(QLatin1Char('\t'));
        // Leaves the function before f[4] is read from a line with too few fields.
        QCOMPARE(f.size(), 5);
        QList<int> reported;
        for (const QString &n : f[4].split(QLatin1Char(' '), Qt::SkipEmptyParts))
            reported << n.toInt();
        // The kind travels as an int and is compared as one in the test, so the enum needs no
        // registration as a meta type.
        QTest::newRow(qPrintable(f[0])) << folder + QLatin1Char('/') + f[0] << f[1].toInt() << int(faultNamed(f[2]))
                                        << f[3] << reported;
        ++rows;
    }
    QVERIFY(rows >= 40);
    // Ties the list to the folder: a page added without its line in expected.tsv makes the counts
    // differ.
    QCOMPARE(rows, QDir(folder).entryList({QStringLiteral("*.html")}, QDir::Files).size());
}

void TestHtmlCheck::faultyPageIsMarkedAtItsMistake()
{
    QFETCH(QString, path);
    QFETCH(int, line);
    QFETCH(int, fault);
    QFETCH(QString, words);
    QFETCH(QList<int>, reported);
    const QByteArray bytes = pageFile(path);
    const pageproblems::Outcome outcome = pageproblems::check(bytes.constData(), bytes.size(), 100);
    QStringList all;
    bool found = false;
    for (const pageproblems::Mark &m : outcome.marks) {
        all << describe(bytes, m);
        const int at = lineOf(bytes, m.start);
        // Each mark must be on a reported line, but several marks are allowed. all.back() is this
        // mark's own description, appended just above, so the failure names the one out of place.
        QVERIFY2(reported.contains(at), qPrintable(QStringLiteral("a mark where the checker finds nothing: ") + all.back()));
        // One mark has to meet all three conditions together. The right line with another kind, or
        // the right kind with other words, does not count as found.
        if (at == line && int(m.fault) == fault && m.message.contains(words))
            found = true;
        // Plain words: a sentence, with no parser's jargon in it.
        QVERIFY2(m.message.front().isUpper() || m.message.front() == QLatin1Char('<') ||
                     m.message.front() == QLatin1Char('"'),
                 qPrintable(m.message));
        QVERIFY2(m.message.endsWith(QLatin1Char('.')) || m.message.endsWith(QLatin1Char('?')), qPrintable(m.message));
        for (const char *jargon : {"token", "insertion mode", "parse error", "proprietary", "discarding"})
            QVERIFY2(!m.message.contains(QLatin1StringView(jargon), Qt::CaseInsensitive), qPrintable(m.message));
    }
    QVERIFY2(found, qPrintable(QStringLiteral("no mark on line %1 saying \"%2\"; marks:\n").arg(line).arg(words) +
                               all.join(QLatin1Char('\n'))));
}

void TestHtmlCheck::openedValidPageShowsNoSquiggle()
{
    // The page opened by File > Open is checked as it shows: no mark, and F8 says so and
    // leaves the caret where it is.
    const QString path = QString::fromUtf8(PagesFolder) + QStringLiteral("/valid/template-row.html");
    // Made before the menu action, so that it is already listening when the opened page is
    // checked.
    QSignalSpy done(check(), &HtmlCheck::checked);
    modals().pickFile(path);
    form1().mnuFileOpen->trigger();
    QTRY_VERIFY(editorBytes().contains("<template id=\"row\">"));
    QVERIFY(done.wait(20000));
    QVERIFY(check()->marks().isEmpty());
    // No squiggle anywhere: each indicator is off from the start to the end, in one run.
    for (const int indicator : {HtmlCheck::ErrorIndicator, HtmlCheck::WarningIndicator}) {
        // Off at the start and unchanged up to the end means off everywhere. SCI_INDICATOREND
        // gives where the value next changes, which is the document's length for a single run, or
        // 0 for an indicator that was never used in the document.
        QCOMPARE(box()->SendScintilla(Sci::SCI_INDICATORVALUEAT, indicator, 0L), 0L);
        const long end = box()->SendScintilla(Sci::SCI_INDICATOREND, indicator, 0L);
        QVERIFY2(end == 0 || end == long(editorBytes().size()), qPrintable(QString::number(end)));
    }
    // A place away from the start, so that a caret sent to the beginning would be noticed as well
    // as one sent to a mark.
    box()->SendScintilla(Sci::SCI_GOTOPOS, 120L);
    pressKey(form1().window(), Qt::Key_F8);
    QCOMPARE(caret(), qint64(120));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(plainTip(), QStringLiteral("No problems found in the page."));
}

void TestHtmlCheck::placesFollowTheBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("ascii") << QByteArray("abc ");
    QTest::newRow("tabs") << QByteArray("\t\tx\t");
    // Three characters in nine bytes, then a space. A place counted in characters would fall six
    // bytes short of the reference.
    QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ");
    // A hex escape takes in every hex digit that follows it. The letter after one must therefore
    // not be a to f, or it becomes part of the byte; x ends the escape.
    QTest::newRow("control characters") << QByteArray("\x01\x0b\x1fx ");
    QTest::newRow("escape") << QByteArray("\x1bx ");
    // From here to the overlong row the bytes are not valid UTF-8. Whatever a decoder makes of
    // them, the offsets must still count the bytes as they stand in the page.
    QTest::newRow("invalid bytes") << QByteArray("\xff\xfe\x80\x80 ");
    QTest::newRow("cut sequences") << QByteArray("\xe2\x82x\xf0\x9f\x98 ");
    QTest::newRow("overlong and too long") << QByteArray("\xc0\xaf\xf8\x88\x80\x80\x80 ");
    // In the last three rows the text before the reference itself ends a line, so the reference is
    // on a later line than its <p>.
    QTest::newRow("CR LF line") << QByteArray("a\r\nb ");
    QTest::newRow("CR line") << QByteArray("a\rb ");
    QTest::newRow("LF CR is two lines") << QByteArray("a\n\rb ");
}

void TestHtmlCheck::placesFollowTheBytes()
{
    // The mark of a reference without its ';' covers it whatever came before it on the line.
    QFETCH(QByteArray, before);
    for (const bool bom : {false, true}) {
        // With the byte order mark each offset is three higher, since the places count from the
        // first raw byte and not from the doctype.
        const QByteArray bytes = (bom ? "\xef\xbb\xbf" : "") + page("<p>" + before + "&copy 2024 and &amp chips</p>");
        const pageproblems::Outcome outcome = pageproblems::check(bytes.constData(), bytes.size(), 100);
        QByteArrayList references;
        // The odd bytes may bring marks of other kinds. Only the references are compared, in page
        // order and with their exact extent.
        for (const pageproblems::Mark &m : outcome.marks)
            if (m.fault == pageproblems::Fault::BadReference)
                references << bytes.mid(m.start, m.end - m.start);
        QCOMPARE(references, QByteArrayList({"&copy", "&amp"}));
    }
}

void TestHtmlCheck::marksOfKnownProblems_data()
{
    QTest::addColumn<QByteArray>("body");
    // Each mark as "kind text: message part".
    QTest::addColumn<QStringList>("expected");
    // The ">" inside the quoted value does not end the tag: the mark runs to the real end of the
    // start tag.
    QTest::newRow("unclosed element") << QByteArray("<div class=\"a>b\">text")
                                      << QStringList{"E <div class=\"a>b\">: <div> is never closed"};
    QTest::newRow("unknown attribute") << QByteArray("<p class=\"a\" onclik=\"go()\">x</p>")
                                       << QStringList{"W onclik=\"go()\": <p> has no attribute \"onclik\": did you mean onclick?"};
    // Names are compared without regard to case, and the second of the two is marked, from its
    // name to its closing quote, with the spaces around "=" included.
    QTest::newRow("repeated attribute") << QByteArray("<p class=a title='b' CLASS = \"c\">x</p>")
                                        << QStringList{"E CLASS = \"c\": <p> has the attribute CLASS twice"};
    // Only the name of the attribute that lacks the space is marked, not its value.
    QTest::newRow("space missing") << QByteArray("<p><a href=\"x\"title=\"y\">z</a></p>")
                                   << QStringList{"E title: A space is missing between two attributes of <a>."};
    QTest::newRow("bad reference") << QByteArray("<p>Fish &amp chips</p>")
                                   << QStringList{"E &amp: \"&amp\" needs a \";\" to end it"};
    QTest::newRow("missing alt") << QByteArray("<p><img src=\"a.png\"></p>")
                                 << QStringList{"W <img src=\"a.png\">: <img> needs an alt attribute"};
    QTest::newRow("stray end tag") << QByteArray("<p><b>x</i></b></p>")
                                   << QStringList{"E </i>: </i> closes nothing: no <i> is open here."};
    // The mark covers "<" and the name without the closing ">", and the end tag gets no mark of
    // its own.
    QTest::newRow("unknown element")
        << QByteArray("<p><zork>x</zork></p>")
        << QStringList{"W <zork: <zork> is not an HTML element. An element of your own needs a hyphen"};
    // Things that must stay unmarked: a finished reference, an empty alt, an unknown name that
    // does end in ";", and a bare "&" before a space.
    QTest::newRow("clean page") << QByteArray("<p>Fish &amp; chips <img src=\"a.png\" alt=\"\"> &chips; & co</p>")
                                << QStringList();
}

void TestHtmlCheck::marksOfKnownProblems()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);
    QVERIFY(loadAndCheck(page(body)));
    const QList<HtmlCheck::Shown> marks = check()->marks();
    // Equal sizes are required before the loop, which uses one index for both lists.
    QCOMPARE(marks.size(), expected.size());
    for (qsizetype i = 0; i < marks.size(); ++i) {
        // Builds the part before the message, as "E &amp: ". The expected string must start with
        // these 8 characters, which settles kind and extent; what is left of it, "&amp" in quotes
        // and so on, is then looked for inside the message.
        const QString head = QStringLiteral("%1 %2: ").arg(marks[i].kind == Kind::Error ? "E" : "W",
                                                            QString::fromUtf8(textOf(marks[i])));
        const QString want = expected[i];
        QVERIFY2(want.startsWith(head), qPrintable(head + marks[i].message + " / " + want));
        QVERIFY2(marks[i].message.contains(want.mid(head.size())), qPrintable(marks[i].message + " / " + want));
    }
}

void TestHtmlCheck::editedMarkIsDropped_data()
{
    QTest::addColumn<int>("offset"); // from the start of "&amp"
    QTest::addColumn<bool>("dropped");
    QTest::newRow("inside") << 2 << true;
    QTest::newRow("at its end") << 4 << true;
    // Typing against either edge counts as an edit of the mark: "q&amp" and "&ampq" drop it just
    // as a letter in the middle does.
    QTest::newRow("at its start") << 0 << true;
    // Three bytes back is between the p and the ">" of the start tag, so the letter makes it <pq>.
    // Both references are untouched and keep their marks.
    QTest::newRow("elsewhere") << -3 << false;
}

void TestHtmlCheck::editedMarkIsDropped()
{
    QFETCH(int, offset);
    QFETCH(bool, dropped);
    const QByteArray bytes = page("<p>x &amp y &copy z</p>");
    QVERIFY(loadAndCheck(bytes));
    QCOMPARE(check()->marks().size(), 2);
    box()->SendScintilla(Sci::SCI_GOTOPOS, long(bytes.indexOf("&amp") + offset));
    typeIntoEditor(QStringLiteral("q"));
    // At once, before any new check: the marks move with the text, and the edited one goes.
    const QList<HtmlCheck::Shown> marks = check()->marks();
    QByteArrayList texts;
    for (const HtmlCheck::Shown &m : marks)
        texts << textOf(m);
    QCOMPARE(texts, dropped ? QByteArrayList{"&copy"} : QByteArrayList({"&amp", "&copy"}));
    // "&copy" is now one byte further on than when it was checked. Looking it up in the current
    // bytes shows that the messages have moved with the text.
    QVERIFY(check()->messagesAt(editorBytes().indexOf("&copy")).contains(QStringLiteral("\"&copy\"")));
}

void TestHtmlCheck::f8GoesToNextAndPrevious()
{
    const QByteArray bytes = page("<p>&copy 1 <img src=\"x\"> &amp 2</p>");
    QVERIFY(loadAndCheck(bytes));
    // The receiver of both connections: they end with it when the test returns, before anything
    // could count into a variable that is gone.
    QObject listener;
    int events = 0;
    connect(box(), &NotepadBox::KeyPress, &listener, [&] { ++events; });
    connect(box(), &NotepadBox::Change, &listener, [&] { ++events; });
    // Taken once from the loaded bytes. They hold for all the steps because F8 only moves the
    // caret, which the comparison at the end confirms.
    const qint64 one = bytes.indexOf("&copy"), img = bytes.indexOf("<img"), two = bytes.indexOf("&amp");
    struct Step
    {
        Qt::KeyboardModifiers modifiers;
        qint64 to;
        const char *message;
    };
    // Each tip says which problem of how many it is; past the last one (before the first)
    // the caret stays and the tip says so, and the same key again goes round.
    const Step steps[] = {{Qt::NoModifier, one, "1 of 3: \"&copy\""},
                          {Qt::NoModifier, img, "2 of 3: <img> needs an alt"},
                          {Qt::NoModifier, two, "3 of 3: \"&amp\""},
                          {Qt::NoModifier, two, "No more problems after this place: the last is 3 of 3."},
                          {Qt::NoModifier, one, "1 of 3: \"&copy\""},
                          {Qt::ShiftModifier, one, "No more problems before this place: the first is 1 of 3."},
                          {Qt::ShiftModifier, two, "3 of 3: \"&amp\""},
                          {Qt::ShiftModifier, img, "2 of 3: <img> needs an alt"},
                          {Qt::NoModifier, two, "3 of 3: \"&amp\""}};
    for (const Step &step : steps) {
        pressKey(form1().window(), Qt::Key_F8, step.modifiers);
        QCOMPARE(caret(), step.to);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(plainTip().startsWith(QString::fromUtf8(step.message)), qPrintable(plainTip()));
    }
    // Moving by F8 must be silent: neither the key nor the new caret place may reach the program
    // as a KeyPress or a Change.
    QCOMPARE(events, 0);
    QCOMPARE(editorBytes(), bytes);
}

void TestHtmlCheck::hoverShowsTheMessage()
{
    const QByteArray bytes = page("<p>Some text, then <img src=\"a.png\"> here.</p>");
    QVERIFY(loadAndCheck(bytes));
    // Three bytes in is just before the g, well inside the tag and clear of the mark's edge.
    const long inMark = long(bytes.indexOf("<img") + 3);
    QWidget *viewport = box()->viewport();
    // Scintilla gives the top left corner of the character in the viewport's pixels. The few
    // pixels added put the pointer on the character and not on its border.
    const QPoint at(int(box()->SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, inMark)) + 2,
                    int(box()->SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0UL, inMark)) + 4);
    QWidget *top = form1().window();
    // The move is sent to the window, so the point is first turned from the viewport's coordinates
    // into the window's.
    QTest::mouseMove(top->windowHandle(), viewport->mapTo(top, at));
    QTRY_VERIFY(QToolTip::isVisible());
    // The tag in the message shows as written, not as markup, after the mark's number.
    QCOMPARE(plainTip(), QStringLiteral("1 of 1: <img> needs an alt attribute: a few words that say what the picture "
                                        "shows, or alt=\"\" when it only decorates."));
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
    // The pass with the check off runs first and gives the values to compare with. The bool serves
    // as the index: 0 is off, 1 is on.
    for (const bool on : {false, true}) {
        check()->setEnabled(on);
        setEditorBytes(page("<p>&copy 1</p>"));
        box()->SendScintilla(Sci::SCI_GOTOPOS, long(editorBytes().indexOf("</p>")));
        QObject listener;
        connect(box(), &NotepadBox::KeyPress, &listener, [&] { ++events[on]; });
        connect(box(), &NotepadBox::Change, &listener, [&] { ++events[on]; });
        QSignalSpy done(check(), &HtmlCheck::checked);
        typeIntoEditor(QStringLiteral(" &amp 2<b>"));
        // Read after the typing and before waiting for the check, so that anything the check
        // itself writes or changes shows as a difference further down.
        const QByteArray written = readFile(previewfile::path());
        const QDateTime stamp = QFileInfo(previewfile::path()).lastModified();
        const long modified = box()->SendScintilla(Sci::SCI_GETMODIFY);
        const qint16 saved = form1().intSaved;
        if (on) {
            QVERIFY(done.wait(20000));
            // The "&copy" that was there, the typed "&amp", and the <b> that is never closed.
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
    QCOMPARE(text[1], page("<p>&copy 1</p>"));
    QCOMPARE(events[1], events[0]);
}

void TestHtmlCheck::supersededCheckShowsOnlyTheLater()
{
    // F8 starts a check at once; it takes a while over a few megabytes, and a key typed
    // meanwhile makes its result stale.
    check()->setPause(600000);
    QByteArray body = "<p>&copy x</p>\n";
    while (body.size() < 4 << 20)
        body += "<p>An ordinary line of a page.</p>\n";
    const QByteArray first = page(body);
    setEditorBytes(first);
    QSignalSpy done(check(), &HtmlCheck::checked);
    pressKey(form1().window(), Qt::Key_F8);
    // No event loop has to turn first: F8 starts the check without the pause that follows typing.
    QVERIFY(check()->isRunning());
    // The text becomes "&copy &ampx". The second reference exists only in the edited page, which
    // shows which text the marks belong to.
    box()->SendScintilla(Sci::SCI_GOTOPOS, long(first.indexOf("x</p>")));
    typeIntoEditor(QStringLiteral("&amp"));
    QVERIFY(done.wait(20000));
    QTRY_VERIFY(!check()->isRunning());
    // One signal for two runs: the stale one ends without announcing a result, and only the run
    // over the edited text is reported.
    QCOMPARE(done.size(), 1);
    const QList<HtmlCheck::Shown> marks = check()->marks();
    QByteArrayList texts;
    for (const HtmlCheck::Shown &m : marks)
        texts << textOf(m);
    QCOMPARE(texts, QByteArrayList({"&copy", "&amp"}));
}

void TestHtmlCheck::largePageIsCheckedOnlyOnF8()
{
    QByteArray body = "<p>&copy early</p>\n<p>&amp next</p>\n";
    const QByteArray line = "<p>An ordinary line of a large page.</p>\n";
    body.reserve(HtmlCheck::CheckedWhileTyping + 4096);
    // Goes on until the body alone is past the limit, so the page is too large to be checked while
    // typing however little page() adds.
    while (body.size() <= HtmlCheck::CheckedWhileTyping)
        body += line;
    const QByteArray bytes = page(body);
    setEditorBytes(bytes);
    QVERIFY(!check()->isPending());
    // The letter goes in ahead of the first problem, which leaves the caret before it and moves
    // the text on by one byte. Later places are therefore looked up in editorBytes() and not in
    // bytes.
    box()->SendScintilla(Sci::SCI_GOTOPOS, long(bytes.indexOf("<p>&copy")));
    typeIntoEditor(QStringLiteral("x"));
    QVERIFY(!check()->isPending());
    QSignalSpy done(check(), &HtmlCheck::checked);
    pressKey(form1().window(), Qt::Key_F8);
    // Tested without waiting, as the tip has to be up when the key press returns, while the check
    // is still to come.
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(plainTip(), QStringLiteral("Checking the page\u2026"));
    QVERIFY(done.wait(60000));
    // Once checked, the caret goes to the first problem; its tooltip says so, once.
    QCOMPARE(caret(), qint64(editorBytes().indexOf("&copy")));
    QTRY_VERIFY(plainTip().contains(QStringLiteral("\"&copy\"")));
    QVERIFY(plainTip().contains(QStringLiteral("checked only when F8 is pressed")));
    // The page has not changed, so this uses the marks already there and moves at once. The note
    // about F8 belongs to the first answer only.
    pressKey(form1().window(), Qt::Key_F8);
    QCOMPARE(caret(), qint64(editorBytes().indexOf("&amp next")));
    QVERIFY(plainTip().contains(QStringLiteral("\"&amp\"")));
    QVERIFY(!plainTip().contains(QStringLiteral("F8")));
}

void TestHtmlCheck::marksAreBounded()
{
    QByteArray body;
    // One mistake per paragraph, 50 more than may be marked. The number after "&amp" tells the
    // paragraphs apart.
    for (int i = 0; i < HtmlCheck::MostMarks + 50; ++i)
        body += "<p>&amp" + QByteArray::number(i) + "</p>\n";
    QVERIFY(loadAndCheck(page(body)));
    const QList<HtmlCheck::Shown> marks = check()->marks();
    QCOMPARE(marks.size(), HtmlCheck::MostMarks);
    QVERIFY(textOf(marks.front()) == "&amp");
    // The 0 shows that the marks kept begin with the first paragraph, so it is the tail of the
    // list that is cut.
    QCOMPARE(editorBytes().mid(marks.front().start, 7), QByteArray("&amp0</"));
    // The number is written in the default locale, with its digit grouping, so the expected text
    // has to be built the same way. The note is on the last mark alone.
    QVERIFY2(marks.back().message.contains(QStringLiteral("Only the first %1 problems are marked.").arg(QLocale().toString(HtmlCheck::MostMarks))),
             qPrintable(marks.back().message));
    QVERIFY(!marks.front().message.contains(QStringLiteral("Only the first")));
}

void TestHtmlCheck::deepNestingIsCheckedOrRefused_data()
{
    QTest::addColumn<QByteArray>("open");
    // How often the opening text is repeated, not the number of open elements: 40000 times three
    // tags opens 120000 of them.
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("checked");
    // Deeper than the stack of an ordinary thread lets the parser's tree be freed, within
    // the bound.
    QTest::newRow("tables within the bound") << QByteArray("<table><tr><td>") << 40000 << true;
    QTest::newRow("divisions past the bound") << QByteArray("<div>") << 60000 << false;
}

void TestHtmlCheck::deepNestingIsCheckedOrRefused()
{
    QFETCH(QByteArray, open);
    QFETCH(int, depth);
    QFETCH(bool, checked);
    // The checked signal comes for a refused page too. Both pages contain the same "&amp" mistake,
    // so an empty list of marks means a refusal and not a page without problems.
    QVERIFY(loadAndCheck(page(open.repeated(depth) + "&amp x"), 120000));
    QCOMPARE(!check()->marks().isEmpty(), checked);
    // With no marks to go to, F8 has to give the reason, or the refused page would look like one
    // without problems.
    pressKey(form1().window(), Qt::Key_F8);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(plainTip().contains(QStringLiteral("too deeply")), !checked);
}

void TestHtmlCheck::squiggleColoursReadOnThePaper_data()
{
    QTest::addColumn<QPalette>("palette");
    // The factory hands over ownership of the style, so it is held here and freed when the
    // function returns; the row keeps its own copy of the palette.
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
    // The indicator colours are read straight after this, so the box has to choose them anew
    // during the palette change itself.
    box()->setPalette(palette);
    const QColor paper = palette.color(QPalette::Active, QPalette::Base);
    auto colourOf = [](int indicator) {
        // Scintilla keeps colours as blue, green, red from the high byte down: 0x0000ff is pure
        // red, so red is taken from the lowest byte.
        const long bgr = box()->SendScintilla(Sci::SCI_INDICGETFORE, indicator);
        return QColor(int(bgr & 0xff), int((bgr >> 8) & 0xff), int((bgr >> 16) & 0xff));
    };
    const QColor error = colourOf(HtmlCheck::ErrorIndicator), warning = colourOf(HtmlCheck::WarningIndicator);
    QVERIFY2(HtmlColours::contrastRatio(error, paper) >= 4.5, qPrintable(error.name()));
    QVERIFY2(HtmlColours::contrastRatio(warning, paper) >= 4.5, qPrintable(warning.name()));
    // Contrast with the paper alone would allow two nearly equal colours. The hues must also be at
    // least 30 degrees apart for the two kinds to be told apart.
    QVERIFY(std::abs(error.hslHue() - warning.hslHue()) >= 30);
    QCOMPARE(box()->SendScintilla(Sci::SCI_INDICGETSTYLE, HtmlCheck::ErrorIndicator), long(Sci::INDIC_SQUIGGLEPIXMAP));
}

void TestHtmlCheck::switchedOffShowsNothing()
{
    QVERIFY(loadAndCheck(page("<p>&copy 1</p>")));
    QCOMPARE(check()->marks().size(), 1);
    check()->setEnabled(false);
    QVERIFY(check()->marks().isEmpty());
    // The list and the drawing are separate: an empty marks() would not show that the squiggle has
    // gone from the text.
    QCOMPARE(box()->SendScintilla(Sci::SCI_INDICATORVALUEAT, HtmlCheck::ErrorIndicator,
                                  long(editorBytes().indexOf("&copy"))),
             0L);
    box()->SendScintilla(Sci::SCI_GOTOPOS, long(editorBytes().indexOf("</p>")));
    typeIntoEditor(QStringLiteral("&amp"));
    QVERIFY(!check()->isPending());
    // With checking off even F8, which otherwise starts a check without a pause, must bring no
    // marks and leave the typed text alone.
    pressKey(form1().window(), Qt::Key_F8);
    QVERIFY(editorBytes().contains("&copy 1&amp</p>"));
    QVERIFY(check()->marks().isEmpty());
}

void TestHtmlCheck::queuedCheckStartsOnlyWhenItMay_data()
{
    QTest::addColumn<bool>("switchOff");
    // A check was asked for while another ran; before that one ends, checking is switched
    // off, or the page grows past the size checked while typing.
    QTest::newRow("switched off") << true;
    QTest::newRow("grown past the limit") << false;
}

void TestHtmlCheck::queuedCheckStartsOnlyWhenItMay()
{
    QFETCH(bool, switchOff);
    // Without a pause the check begins as soon as the event loop turns, and the one after the key
    // is asked for while the first is still busy.
    check()->setPause(0);
    QByteArray body;
    // The size has to fit between two limits: small enough to be checked without F8, and large
    // enough for the check to outlast the key typed below.
    while (body.size() < 3 << 20)
        body += "<p>An ordinary line of a page.</p>\n";
    QSignalSpy started(check(), &HtmlCheck::started);
    setEditorBytes(page(body));
    QVERIFY(started.wait(20000));
    QVERIFY(check()->isRunning());
    // The pause after a key ends while the check runs: the next check waits for it.
    box()->SendScintilla(Sci::SCI_DOCUMENTEND);
    typeIntoEditor(QStringLiteral("x"));
    // Stops waiting in either case, queued or already ended. The next line tells them apart, so a
    // fast machine gives a message about the page's size and not a puzzling failure further on.
    QTRY_VERIFY(check()->isQueued() || !check()->isRunning());
    QVERIFY2(check()->isRunning(), "the check ended before the key's pause did; a larger page is needed");
    if (switchOff) {
        check()->setEnabled(false);
    } else {
        // Each line is 13 bytes, so a thirteenth of the limit plus one line is past it by itself.
        // For a limit of 100 that would be 8 lines and 104 bytes.
        const QByteArray more = QByteArray("<p>More.</p>\n").repeated(int(HtmlCheck::CheckedWhileTyping / 13) + 1);
        box()->SendScintilla(Sci::SCI_APPENDTEXT, static_cast<unsigned long>(more.size()), more.constData());
        QVERIFY(box()->byteLength() > HtmlCheck::CheckedWhileTyping);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!check()->isRunning(), 20000);
    // The running check ended, and none came after it.
    QCOMPARE(started.size(), 1);
    QVERIFY(!check()->isQueued());
    QVERIFY(!check()->isPending());
    // The result of the run that was under way must not show either: checking is off by now, or
    // the text is no longer the one it read.
    QVERIFY(check()->marks().isEmpty());
}

// The class with Q_OBJECT is declared in a source file, so the generated moc code has to be
// included here, after the class, for its signals and slots to be known.
QUILLARY_TEST_MAIN(TestHtmlCheck)
#include "tst_htmlcheck.moc"
