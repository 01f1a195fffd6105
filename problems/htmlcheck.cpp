#include "problems/htmlcheck.h"

#include "colouring/htmlcolours.h"
#include "box/notepadbox.h"

#include <QHelpEvent>
#include <QLocale>
#include <QKeyEvent>
#include <QThread>
#include <QToolTip>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

using Sci = QsciScintillaBase;
using pageproblems::Kind;
using pageproblems::Mark;

// What a check's thread shares with the checker: the checker, until it is gone.
struct HtmlCheck::Worker
{
    std::mutex mutex;
    HtmlCheck *check = nullptr;
};

namespace {

// The one thread that runs every check, for the program's whole run: its heap stays warm
// from one check to the next and its large stack is mapped once. It is never stopped; at
// the program's end it waits for work.
class CheckThread
{
public:
    static void run(std::function<void()> job)
    {
        static CheckThread *thread = new CheckThread;
        const std::lock_guard lock(thread->m_mutex);
        thread->m_jobs.push_back(std::move(job));
        thread->m_wake.notify_one();
    }

private:
    CheckThread()
    {
        QThread *thread = QThread::create([this] { loop(); });
        thread->setObjectName(QStringLiteral("HTML check"));
        // The parser's tree is freed recursively.
        thread->setStackSize(uint(pageproblems::CheckStackBytes));
        // At the ordinary priority: a lowered one leaves the check waiting behind every busy
        // process of a loaded machine, and typing never waits for the check anyway.
        thread->start();
    }

    [[noreturn]] void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

constexpr int Indicators[] = {HtmlCheck::ErrorIndicator, HtmlCheck::WarningIndicator};

int indicatorOf(Kind kind) { return kind == Kind::Error ? HtmlCheck::ErrorIndicator : HtmlCheck::WarningIndicator; }

// The messages name tags ("<img> needs ..."), which a tooltip would take for markup.
QString tipText(const QString &plain)
{
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(plain.toHtmlEscaped());
}

} // namespace

HtmlCheck::HtmlCheck(NotepadBox *box)
    : QObject(box)
    , m_box(box)
    , m_worker(std::make_shared<Worker>())
{
    m_worker->check = this;
    m_pause.setSingleShot(true);
    m_pause.setInterval(500);
    connect(&m_pause, &QTimer::timeout, this, &HtmlCheck::pauseOver);
    connect(box, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char *, int length) { textAboutToChange(position, type, length); });
    connect(box, &NotepadBox::Change, this, &HtmlCheck::textChanged);
    connect(box, &NotepadBox::documentReplaced, this, &HtmlCheck::documentReplaced);
    connect(box, &NotepadBox::paletteChanged, this, &HtmlCheck::applyPalette);
    for (const int indicator : Indicators) {
        // The pixmap squiggle draws a long mark in one go, the plain one stroke by stroke.
        box->indicatorDefine(QsciScintilla::SquigglePixmapIndicator, indicator);
        box->SendScintilla(Sci::SCI_INDICSETUNDER, indicator, 1L);
    }
    box->installEventFilter(this);
    box->viewport()->installEventFilter(this);
    applyPalette();
}

HtmlCheck::~HtmlCheck()
{
    const std::lock_guard lock(m_worker->mutex);
    m_worker->check = nullptr;
}

void HtmlCheck::setEnabled(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    m_goWhenChecked = 0;
    m_startWhenDone = false;
    m_endToldAt = -1;
    m_checkedGeneration = ~quint64(0);
    if (!on) {
        m_pause.stop();
        clear();
    } else if (m_box->byteLength() <= CheckedWhileTyping) {
        m_pause.start();
    }
}

void HtmlCheck::applyPalette()
{
    const QColor paper = m_box->palette().color(QPalette::Active, QPalette::Base);
    m_box->SendScintilla(Sci::SCI_INDICSETFORE, ErrorIndicator, HtmlColours::readableInk(paper, 0, 0.9));
    m_box->SendScintilla(Sci::SCI_INDICSETFORE, WarningIndicator, HtmlColours::readableInk(paper, 42, 1.0));
}

void HtmlCheck::textAboutToChange(int position, int type, int length)
{
    if (!(type & (Sci::SC_MOD_BEFOREINSERT | Sci::SC_MOD_BEFOREDELETE)))
        return;
    // Whatever check is under way now reads text that is about to go.
    ++m_generation;
    // The marks touching the edited place are dropped; all at once when the whole text goes.
    if (m_entries.isEmpty())
        return;
    const bool deletion = type & Sci::SC_MOD_BEFOREDELETE;
    if (deletion && position == 0 && length >= m_box->byteLength())
        clear();
    else
        dropAround(qint64(position) - 1, qint64(position) + (deletion ? length : 0));
}

void HtmlCheck::textChanged()
{
    m_endToldAt = -1;
    if (m_on && m_box->byteLength() <= CheckedWhileTyping)
        m_pause.start();
    else
        m_pause.stop();
}

void HtmlCheck::documentReplaced()
{
    ++m_generation;
    clear();
    m_goWhenChecked = 0;
    m_startWhenDone = false;
    m_endToldAt = -1;
    if (m_on && m_box->byteLength() <= CheckedWhileTyping)
        m_pause.start();
}

void HtmlCheck::pauseOver()
{
    if (!m_on || m_checkedGeneration == m_generation)
        return;
    if (m_running)
        m_startWhenDone = true;
    else
        start();
}

void HtmlCheck::start()
{
    // What asked for the check may be long past: checking switched off since, or the page
    // grown past what is checked (without F8, past the size checked while typing).
    m_startWhenDone = false;
    const qint64 limit = m_goWhenChecked != 0 ? CheckedOnRequest : CheckedWhileTyping;
    if (!m_on || m_box->byteLength() > limit) {
        m_goWhenChecked = 0;
        return;
    }
    // The copy is made here, on the box's thread; the check reads nothing else of the box.
    const NotepadBox::Pieces pieces = m_box->pieces();
    QByteArray snapshot;
    snapshot.reserve(pieces.firstLength + pieces.secondLength);
    snapshot.append(pieces.first, pieces.firstLength).append(pieces.second, pieces.secondLength);
    m_running = true;
    const quint64 generation = m_generation;
    CheckThread::run([worker = m_worker, snapshot = std::move(snapshot), generation] {
        const pageproblems::Outcome outcome = pageproblems::check(snapshot.constData(), snapshot.size(), MostMarks);
        const std::lock_guard lock(worker->mutex);
        if (HtmlCheck *check = worker->check)
            QMetaObject::invokeMethod(
                check,
                [check, generation, length = snapshot.size(), outcome] {
                    check->finished(generation, length, outcome.marks, outcome.truncated, outcome.tooDeep);
                },
                Qt::QueuedConnection);
    });
    Q_EMIT started();
}

void HtmlCheck::finished(quint64 generation, qint64 length, const QList<Mark> &marks, bool truncated, bool tooDeep)
{
    m_running = false;
    const bool current = m_on && generation == m_generation && length == m_box->byteLength();
    if (current) {
        m_checkedGeneration = generation;
        m_tooDeep = tooDeep;
        show(marks, truncated);
        Q_EMIT checked();
        if (const int go = std::exchange(m_goWhenChecked, 0))
            goToProblem(go > 0);
    }
    if (m_startWhenDone || (!current && m_on && m_goWhenChecked != 0))
        start();
}

void HtmlCheck::show(QList<Mark> marks, bool truncated)
{
    clear();
    // Marks of one kind that overlap become one: an indicator holds one value a place.
    QList<Mark> shown;
    qsizetype lastOf[2] = {-1, -1};
    for (const Mark &m : marks) {
        qsizetype &last = lastOf[int(m.kind)];
        if (last >= 0 && m.start < shown[last].end) {
            shown[last].end = std::max(shown[last].end, m.end);
            shown[last].message += QLatin1Char('\n') + m.message;
            continue;
        }
        last = shown.size();
        shown.append(m);
    }
    if (shown.size() > MostMarks) {
        shown.resize(MostMarks);
        truncated = true;
    }
    if (shown.isEmpty())
        return;
    if (m_box->byteLength() > CheckedWhileTyping)
        shown.front().message += QLatin1Char('\n') +
                                 tr("This page is larger than %1 MB: it is checked only when F8 is pressed.")
                                     .arg(CheckedWhileTyping >> 20);
    if (truncated)
        shown.back().message += QLatin1Char('\n') + tr("Only the first %1 problems are marked.").arg(QLocale().toString(MostMarks));
    m_entries.reserve(shown.size());
    for (const Mark &m : shown) {
        QByteArray text(m.end - m.start, '\0');
        m_box->SendScintilla(Sci::SCI_GETTEXTRANGE, long(m.start), long(m.end), text.data());
        m_entries.append({m.end - m.start, text, m.kind, m.fault, m.message});
        m_box->SendScintilla(Sci::SCI_SETINDICATORCURRENT, indicatorOf(m.kind));
        m_box->SendScintilla(Sci::SCI_SETINDICATORVALUE, static_cast<unsigned long>(m_entries.size()));
        m_box->SendScintilla(Sci::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(m.start), long(m.end - m.start));
    }
}

void HtmlCheck::clear()
{
    if (!m_entries.isEmpty())
        for (const int indicator : Indicators) {
            m_box->SendScintilla(Sci::SCI_SETINDICATORCURRENT, indicator);
            m_box->SendScintilla(Sci::SCI_INDICATORCLEARRANGE, 0UL, m_box->byteLength());
        }
    m_entries.clear();
}

void HtmlCheck::dropAround(qint64 from, qint64 to)
{
    const qint64 length = m_box->byteLength();
    for (const int indicator : Indicators) {
        for (qint64 pos = std::max<qint64>(from, 0); pos <= to && pos < length;) {
            const long value = m_box->SendScintilla(Sci::SCI_INDICATORVALUEAT, indicator, long(pos));
            const qint64 end = m_box->SendScintilla(Sci::SCI_INDICATOREND, indicator, long(pos));
            if (value != 0) {
                const qint64 start = m_box->SendScintilla(Sci::SCI_INDICATORSTART, indicator, long(pos));
                m_box->SendScintilla(Sci::SCI_SETINDICATORCURRENT, indicator);
                m_box->SendScintilla(Sci::SCI_INDICATORCLEARRANGE, static_cast<unsigned long>(start), long(end - start));
            }
            if (end <= pos)
                break;
            pos = end;
        }
    }
}

const HtmlCheck::Entry *HtmlCheck::entryAt(int indicator, qint64 position, qint64 *start, qint64 *end) const
{
    const long value = m_box->SendScintilla(Sci::SCI_INDICATORVALUEAT, indicator, long(position));
    if (value <= 0 || value > m_entries.size())
        return nullptr;
    const qint64 s = m_box->SendScintilla(Sci::SCI_INDICATORSTART, indicator, long(position));
    const qint64 e = m_box->SendScintilla(Sci::SCI_INDICATOREND, indicator, long(position));
    const Entry &entry = m_entries[value - 1];
    // An edit that the last edit's place did not show (several places at once) changed the
    // marked text: the mark no longer says anything of it.
    if (e - s != entry.length)
        return nullptr;
    QByteArray text(e - s, '\0');
    m_box->SendScintilla(Sci::SCI_GETTEXTRANGE, long(s), long(e), text.data());
    if (text != entry.text)
        return nullptr;
    if (start)
        *start = s;
    if (end)
        *end = e;
    return &entry;
}

QList<HtmlCheck::Shown> HtmlCheck::marks() const
{
    QList<Shown> all;
    if (m_entries.isEmpty())
        return all;
    const qint64 length = m_box->byteLength();
    for (const int indicator : Indicators) {
        for (qint64 pos = 0; pos < length;) {
            qint64 start = 0, end = 0;
            if (const Entry *entry = entryAt(indicator, pos, &start, &end))
                all.append({start, end, entry->kind, entry->fault, entry->message});
            const qint64 next = m_box->SendScintilla(Sci::SCI_INDICATOREND, indicator, long(pos));
            if (next <= pos)
                break;
            pos = next;
        }
    }
    std::sort(all.begin(), all.end(), [](const Shown &a, const Shown &b) {
        return std::tuple(a.start, a.end, a.kind) < std::tuple(b.start, b.end, b.kind);
    });
    return all;
}

QString HtmlCheck::messagesAt(qint64 position) const
{
    QStringList messages;
    for (const int indicator : Indicators)
        if (const Entry *entry = entryAt(indicator, position))
            messages << entry->message;
    return messages.join(QLatin1Char('\n'));
}

QString HtmlCheck::tipAt(qint64 position) const
{
    const QList<Shown> all = marks();
    QStringList lines;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i].start <= position && position < all[i].end)
            lines << tr("%1 of %2: %3").arg(QLocale().toString(i + 1), QLocale().toString(all.size()), all[i].message);
    return lines.join(QLatin1Char('\n'));
}

void HtmlCheck::goToProblem(bool forward)
{
    if (!m_on)
        return;
    const qint64 length = m_box->byteLength();
    if (length > CheckedOnRequest) {
        tell(tr("This page is larger than %1 MB: it is not checked.").arg(CheckedOnRequest >> 20));
        return;
    }
    const bool checkedNow = m_checkedGeneration == m_generation;
    const QList<Shown> all = marks();
    if (!checkedNow && (all.isEmpty() || length > CheckedWhileTyping)) {
        // Nothing to go to yet: check now and go once the marks show.
        m_goWhenChecked = forward ? 1 : -1;
        m_pause.stop();
        if (m_running)
            m_startWhenDone = true;
        else
            start();
        tell(tr("Checking the page\u2026"));
        return;
    }
    if (all.isEmpty()) {
        tell(m_tooDeep ? tr("This page nests its elements too deeply to be checked.")
                       : tr("No problems found in the page."));
        return;
    }
    const qint64 caret = m_box->SendScintilla(Sci::SCI_GETCURRENTPOS);
    qsizetype target = -1;
    if (forward) {
        const auto it = std::find_if(all.begin(), all.end(), [caret](const Shown &s) { return s.start > caret; });
        target = it != all.end() ? it - all.begin() : -1;
    } else {
        const auto it = std::find_if(all.rbegin(), all.rend(), [caret](const Shown &s) { return s.start < caret; });
        target = it != all.rend() ? all.rend() - it - 1 : -1;
    }
    if (target < 0) {
        // Past the last problem (or before the first) the caret stays, and the key says so;
        // the same key again, with the caret still there, goes round to the other end.
        if (m_endToldAt != caret || m_endToldForward != forward) {
            m_endToldAt = caret;
            m_endToldForward = forward;
            const QString count = QLocale().toString(all.size());
            tell(forward ? tr("No more problems after this place: the last is %1 of %1. F8 again goes to the first.")
                               .arg(count)
                         : tr("No more problems before this place: the first is 1 of %1. Shift+F8 again goes to "
                              "the last.")
                               .arg(count));
            return;
        }
        target = forward ? 0 : all.size() - 1;
    }
    m_endToldAt = -1;
    m_box->SendScintilla(Sci::SCI_GOTOPOS, long(all[target].start));
    tell(tipAt(all[target].start));
}

void HtmlCheck::tell(const QString &text)
{
    const long caret = m_box->SendScintilla(Sci::SCI_GETCURRENTPOS);
    const long line = m_box->SendScintilla(Sci::SCI_LINEFROMPOSITION, caret);
    const QPoint at(int(m_box->SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, caret)),
                    int(m_box->SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0UL, caret) +
                        m_box->SendScintilla(Sci::SCI_TEXTHEIGHT, line)));
    QToolTip::showText(m_box->viewport()->mapToGlobal(at), tipText(text), m_box->viewport());
}

bool HtmlCheck::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_box && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (m_on && key->key() == Qt::Key_F8 && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
            goToProblem(mods == Qt::NoModifier);
            return true;
        }
    }
    // The event's type first: events still reach the filter while the box is being
    // destroyed, when it is no scroll area any more and has no viewport to ask for.
    if (event->type() == QEvent::ToolTip && watched == m_box->viewport() && !m_entries.isEmpty()) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const long position =
            m_box->SendScintilla(Sci::SCI_CHARPOSITIONFROMPOINTCLOSE, help->pos().x(), long(help->pos().y()));
        const QString text = position >= 0 ? tipAt(position) : QString();
        if (!text.isEmpty()) {
            QToolTip::showText(help->globalPos(), tipText(text), m_box->viewport());
            return true;
        }
        // The message of a mark left behind goes with it.
        QToolTip::hideText();
    }
    return QObject::eventFilter(watched, event);
}
