// libFuzzer target for the HTML colouring: a document and a short sequence of edits and
// scrolls, styled by the program's lexer in an editor box offscreen as its paints ask for
// it. After every step each styled byte lies within the text and holds one of the lexer's
// styles or its alias (the colouring shows long runs of a style in pieces); at the end,
// with everything styled, the styles are exactly those of one run of the lexer over the
// whole text, cut into those pieces, however the edits and jumps made it restart. The
// lexer alone is also run from every place it said it could start again, and from any
// state.
//
// Input: the document, then steps, each after a byte 0x01:
//   i<position>:<text>   insert the text
//   d<position>,<count>  delete
//   v<position>          scroll the line of the position to the top of the view
//   w                    let the styling above the view run to its end
//   r<what>:<with>       replace every <what> with <with> as Replace All does: the
//                        colouring told of the splices, then each made, all one edit
//   u                    undo the last edit (a Replace All as a whole)
// Positions are taken modulo the length plus one; anything malformed reads as 0.
#include "colouring/htmlcolours.h"
#include "colouring/htmllexer.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// The toolkit's caches (fonts, the application itself) live until the process ends.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {

using Sci = QsciScintillaBase;
namespace lx = htmllexer;

struct Fixture
{
    QsciScintilla *box = nullptr;
    HtmlColours *colours = nullptr;
};

Fixture &fixture()
{
    static Fixture f = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_colours";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        Fixture made;
        made.box = new QsciScintilla;
        // As the program's box: bytes as UTF-8, no modification events, no wrapping.
        made.box->setUtf8(true);
        made.box->SendScintilla(Sci::SCI_SETMODEVENTMASK, 0L);
        made.box->setWrapMode(QsciScintilla::WrapNone);
        made.box->resize(320, 160);
        made.box->show();
        made.colours = new HtmlColours(made.box);
        // Jumps and catching up within documents of a few lines.
        made.colours->setJumpDistance(64);
        made.colours->setEnabled(true);
        return made;
    }();
    return f;
}

[[noreturn]] void fail(const char *what, long position, long value)
{
    std::fprintf(stderr, "fuzz_colours: %s at %ld (%ld)\n", what, position, value);
    std::abort();
}

long length(QsciScintilla *box) { return box->SendScintilla(Sci::SCI_GETLENGTH); }

void paint(QsciScintilla *box)
{
    box->viewport()->repaint();
    QCoreApplication::processEvents();
}

int styleAt(QsciScintilla *box, long position)
{
    return int(box->SendScintilla(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(position)) & 0xff);
}

// Every styled byte within the text, in one of the lexer's styles or its alias.
void checkStyled(QsciScintilla *box)
{
    const long n = length(box);
    const long styled = box->SendScintilla(Sci::SCI_GETENDSTYLED);
    if (styled < 0 || styled > n)
        fail("styled beyond the text", styled, n);
    for (long i = 0; i < n; ++i) {
        const int style = styleAt(box, i);
        if (!lx::isStyle(HtmlColours::baseStyle(style)))
            fail("a style the lexer does not give", i, style);
    }
}

void waitCaughtUp(Fixture &f)
{
    // Bounded by time, not by turns of the event loop: the idle styling waits for a pause
    // after each input, and how many turns that takes depends on how busy the machine is.
    // The waking timer keeps each wait short should no event of the box's come.
    QTimer wake;
    wake.start(20);
    QElapsedTimer waited;
    waited.start();
    while (f.colours->isCatchingUp()) {
        if (waited.hasExpired(60000))
            fail("styling above the view never ends", 0, 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

class Recorder : public lx::Sink
{
public:
    bool lineStart(long position, lx::State state) override
    {
        check(state);
        starts.push_back({position, state});
        return true;
    }
    void checkpoint(long position, lx::State state) override
    {
        check(state);
        starts.push_back({position, state});
    }
    std::vector<std::pair<long, lx::State>> starts;

private:
    static void check(lx::State state)
    {
        if (state >> 30)
            fail("a state beyond 30 bits", 0, long(state));
    }
};

lx::Text textOf(const QByteArray &bytes, long split)
{
    split = std::clamp(split, 0L, long(bytes.size()));
    return {bytes.constData(), split, bytes.constData() + split, long(bytes.size()) - split};
}

// The lexer alone: the whole text in one run, split at a chosen place as the editor's gap
// splits it, and again from every place it reported, which must give the same styles.
std::vector<unsigned char> lexAlone(const QByteArray &bytes, long split, lx::State odd)
{
    const lx::Text text = textOf(bytes, split);
    std::vector<unsigned char> whole;
    Recorder recorder;
    const lx::Result r = lx::lex(text, 0, lx::Initial, text.length(), whole, recorder);
    if (r.end != text.length() || long(whole.size()) != text.length())
        fail("the lexer stopped short", r.end, long(whole.size()));
    for (const auto &[position, state] : recorder.starts) {
        std::vector<unsigned char> again;
        Recorder more;
        lx::lex(text, position, state, text.length(), again, more);
        for (std::size_t i = 0; i < again.size(); ++i)
            if (again[i] != whole[size_t(position) + i])
                fail("lexing again from a reported place differs", position + long(i), again[i]);
    }
    // Any state at all, anywhere: some styling, nothing else.
    std::vector<unsigned char> any;
    Recorder ignored;
    const long from = text.length() ? long(odd % std::uint32_t(text.length())) : 0;
    const lx::Result o = lx::lex(text, from, odd, text.length(), any, ignored);
    if (long(any.size()) != o.end - from)
        fail("styles and bytes lexed differ in number", from, long(any.size()));
    for (unsigned char s : any)
        if (!lx::isStyle(s))
            fail("a style the lexer does not give", from, s);
    return whole;
}

long number(std::string_view &s)
{
    long n = 0;
    int digits = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9' && digits < 9) {
        n = n * 10 + (s.front() - '0');
        s.remove_prefix(1);
        ++digits;
    }
    return n;
}

// Every <what> in the text, left to right and apart, replaced by <with> as one edit of
// many splices, the colouring told of them first.
void replaceAll(Fixture &f, std::string_view step)
{
    const std::size_t colon = step.find(':');
    const std::string_view what = step.substr(0, colon);
    // Scintilla refuses a replacement text with no address, even an empty one.
    const std::string_view with = colon == std::string_view::npos ? std::string_view("") : step.substr(colon + 1);
    if (what.empty())
        return;
    const long n = length(f.box);
    const std::string_view text(reinterpret_cast<const char *>(f.box->SendScintillaPtrResult(Sci::SCI_GETCHARACTERPOINTER)),
                                std::size_t(n));
    std::vector<HtmlColours::Splice> splices;
    // Each Replace All can multiply the text's length, and the check at the end lexes it
    // again from every place the lexer reported: one that would make the text longer than
    // this is left out, so that an input takes seconds rather than hours or all memory.
    constexpr long MaxLength = 1 << 14;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) {
        splices.push_back({long(at), long(at + what.size()), long(with.size())});
        if (n + long(splices.size()) * (long(with.size()) - long(what.size())) > MaxLength)
            return;
    }
    if (splices.empty())
        return;
    f.colours->textAboutToBeSpliced(splices);
    f.box->SendScintilla(Sci::SCI_BEGINUNDOACTION);
    long shift = 0;
    for (const HtmlColours::Splice &s : splices) {
        f.box->SendScintilla(Sci::SCI_SETTARGETRANGE, static_cast<unsigned long>(s.start + shift), s.end + shift);
        f.box->SendScintilla(Sci::SCI_REPLACETARGET, static_cast<unsigned long>(with.size()), with.data());
        shift += s.length - (s.end - s.start);
    }
    f.box->SendScintilla(Sci::SCI_ENDUNDOACTION);
    f.colours->editComplete();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    QsciScintilla *box = f.box;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t first = input.find('\x01');
    const std::string_view document = input.substr(0, first);
    input = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);

    box->SendScintilla(Sci::SCI_CLEARALL);
    // Undo would keep every earlier input's text.
    box->SendScintilla(Sci::SCI_EMPTYUNDOBUFFER);
    box->SendScintilla(Sci::SCI_APPENDTEXT, static_cast<unsigned long>(document.size()), document.data());
    box->SendScintilla(Sci::SCI_SETFIRSTVISIBLELINE, 0L);
    paint(box);
    checkStyled(box);

    int steps = 0;
    while (!input.empty() && steps++ < 16) {
        const std::size_t next = input.find('\x01');
        std::string_view step = input.substr(0, next);
        input = next == std::string_view::npos ? std::string_view() : input.substr(next + 1);
        if (step.empty())
            continue;
        const char op = step.front();
        step.remove_prefix(1);
        const long n = length(box);
        const long position = number(step) % (n + 1);
        if (op == 'i') {
            if (!step.empty() && step.front() == ':')
                step.remove_prefix(1);
            box->SendScintilla(Sci::SCI_SETTARGETRANGE, static_cast<unsigned long>(position), position);
            box->SendScintilla(Sci::SCI_REPLACETARGET, static_cast<unsigned long>(step.size()), step.data());
        } else if (op == 'd') {
            if (!step.empty() && step.front() == ',')
                step.remove_prefix(1);
            const long count = std::min(number(step), n - position);
            box->SendScintilla(Sci::SCI_DELETERANGE, static_cast<unsigned long>(position), count);
        } else if (op == 'v') {
            box->SendScintilla(Sci::SCI_SETFIRSTVISIBLELINE,
                               box->SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position)));
        } else if (op == 'w') {
            waitCaughtUp(f);
        } else if (op == 'r') {
            replaceAll(f, step);
        } else if (op == 'u') {
            box->SendScintilla(Sci::SCI_UNDO);
        }
        paint(box);
        checkStyled(box);
    }

    // Everything styled: first what is above the view, then the rest below it.
    waitCaughtUp(f);
    box->SendScintilla(Sci::SCI_COLOURISE, box->SendScintilla(Sci::SCI_GETENDSTYLED), -1L);
    waitCaughtUp(f);
    checkStyled(box);
    const long n = length(box);
    if (box->SendScintilla(Sci::SCI_GETENDSTYLED) != n)
        fail("not styled to the end", box->SendScintilla(Sci::SCI_GETENDSTYLED), n);
    const QByteArray text(reinterpret_cast<const char *>(box->SendScintillaPtrResult(Sci::SCI_GETCHARACTERPOINTER)), n);
    const long split = long(size % std::size_t(n + 1));
    std::vector<unsigned char> expected = lexAlone(text, split, lx::State(size * 2654435761u));
    // The pieces too, with their aliases: where they end must not depend on where the
    // styling started again either.
    HtmlColours::cutIntoPieces(textOf(text, split), expected);
    for (long i = 0; i < n; ++i) {
        const int style = styleAt(box, i);
        if (style != expected[size_t(i)])
            fail("styled otherwise than one run over the whole text", i, style);
    }
    return 0;
}
