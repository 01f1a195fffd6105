// The preview file's writes as the document's box changes: what the two files still hold of
// its text, and the spare brought up while idle.
#include "preview/previewfile.h"

#include "box/notepadbox.h"
#include "document/document.h"
#include "preview/previewwriter.h"

#include <QTimer>

#include <algorithm>

using namespace previewfile;

namespace {

// How far behind the place being edited the spare may hold the text before it is
// brought up while idle, rather than by the next write with the user waiting.
constexpr qint64 SpareLagBytes = 1 << 20;

// What one turn of the event loop puts into the spare: a millisecond or two of writing
// into the page cache (more where its pages must first be found), so that a key pressed
// meanwhile waits for one short stretch at most.
constexpr qint64 PrepareStretchBytes = 1 << 20;

// How long the preparation waits before its first stretch: the key or the Open that set it
// off is handled, painted and released first, and a key typed right after it finds the
// event loop free rather than busy writing.
constexpr int PrepareAfterMs = 50;

} // namespace

PreviewFile::PreviewFile(Document &document)
    : m_document(document)
{
    m_stretchTimer.setSingleShot(true);
    connect(&m_stretchTimer, &QTimer::timeout, this, &PreviewFile::prepareNextStretch);
}

PreviewFile::~PreviewFile() = default;

bool PreviewFile::writeContent(const char *data, qint64 length, QString *error)
{
    return writeContent(data, length, nullptr, 0, error);
}

bool PreviewFile::writeContent(const char *first, qint64 firstLength, const char *second, qint64 secondLength,
                               QString *error)
{
    // Text that is not the box's: neither file matches it, nor matches the box after it.
    m_box = nullptr;
    m_store.followChanges(0, 0);
    Segments text;
    text.add(first, firstLength);
    text.add(second, secondLength);
    return writeText(m_store, text, text.length, error);
}

bool PreviewFile::writeContent(textencoding::PageEncoding page, const textencoding::Text &text, QString *error)
{
    if (page.isBoxBytes())
        return writeContent(text.first, text.firstLength, text.second, text.secondLength, error);
    m_box = nullptr;
    m_store.followChanges(0, 0);
    return writeEncoded(m_store, page, text, error);
}

// Brings what this run knows of its two files up to the box's changes since the last
// write; text of another box matches neither. Returns where the text changed, 0 for
// another box, NoChange when it did not.
qint64 PreviewFile::followChanges(NotepadBox *box)
{
    const qint64 changedFrom = box->takeLowestChange();
    const qint64 unchangedTail = box->takeUnchangedTail();
    if (m_box != box) {
        m_box = box;
        m_store.followChanges(0, 0);
        return 0;
    }
    m_store.followChanges(changedFrom, unchangedTail);
    return changedFrom;
}

// Puts the next stretch of the box's text into the spare, one stretch per turn of the
// event loop.
void PreviewFile::prepareNextStretch()
{
    NotepadBox *box = m_preparing;
    if (!box || m_box != box)
        return;
    followChanges(box);
    const qint64 length = box->byteLength();
    if (!m_store.spare.path.isEmpty() && m_store.spare.known.matching >= length)
        return;
    const qint64 to = writeSpareStretch(m_store, m_preparingPage, box->pieces(), PrepareStretchBytes);
    if (to >= 0 && to < length)
        m_stretchTimer.start(0);
}

void PreviewFile::prepare()
{
    followChanges(m_document.box());
    m_preparing = m_document.box();
    m_preparingPage = m_document.pageEncoding;
    // A preparation under way goes on where it is, for the text as it is by then.
    if (!m_stretchTimer.isActive())
        m_stretchTimer.start(PrepareAfterMs);
}

void PreviewFile::writeNow(Hole hole)
{
    QString error;
    // The text less a hole is the text as it stood before the change that made the hole,
    // whose files were brought up to date then; that change is left for the next write.
    const qint64 changedFrom = hole.size ? hole.at : followChanges(m_document.box());
    const NotepadBox::Pieces text = m_document.box()->pieces();
    const bool written =
        m_document.pageEncoding.isBoxBytes()
            ? writeText(m_store, segmentsOf(text).without(hole.at, hole.size),
                        hole.size ? hole.at : NotepadBox::NoChange, &error)
            : writeEncoded(m_store, m_document.pageEncoding, {text.first, text.firstLength, text.second, text.secondLength},
                           &error);
    if (!written) {
        // Reported once when failures start.
        if (!m_failing) {
            m_failing = true;
            Q_EMIT writeFailed(error);
        }
        return;
    }
    m_failing = false;
    // The swap left as the spare the file that held the text before the last write, or
    // none: after a first key far into a large page (the first after an Open above all) it
    // holds next to nothing of it, and the next key would rewrite nearly all of it.
    const qint64 spareHolds = m_store.spare.path.isEmpty() ? 0 : m_store.spare.known.matching;
    if (changedFrom != NotepadBox::NoChange && changedFrom - spareHolds > SpareLagBytes)
        prepare();
}

void PreviewFile::write()
{
    // After a key from the keyboard has been drawn, so that the user sees it at the box's
    // own speed; still before the next event, so the writes come in the same order.
    QPointer<NotepadBox> box = m_document.box();
    if (box->afterKeyDrawn([this, box] {
            if (box && m_document.box() == box)
                writeNow({});
        }))
        return;
    writeNow({});
}

void PreviewFile::writeBeforeKey()
{
    QPointer<NotepadBox> box = m_document.box();
    // The text as it stands now is wanted. A key that types at the caret leaves it to be
    // found afterwards (the text less what went in at the caret), so the write can wait
    // until the key has been drawn; for any other key it is written now.
    if (box->keyTypesAtCaret() && m_document.pageEncoding.isBoxBytes()) {
        // What the files hold against the text before the key: the key's own change must
        // not count, or the first key after an Open would rewrite a spare that already
        // holds that text from the caret on.
        followChanges(box);
        const qint64 caret = box->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
        const qint64 lengthBefore = box->byteLength();
        if (box->afterKeyDrawn([this, box, caret, lengthBefore] {
                if (box && m_document.box() == box)
                    writeNow({caret, box->byteLength() - lengthBefore});
            }))
            return;
    }
    writeNow({});
}
