#include "document/pageload.h"

#include "document/documentfile.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

QString noMemory() { return QString::fromLocal8Bit(std::strerror(ENOMEM)); }

} // namespace

// The text on its way from the reading thread to the window's, a few pieces at a time:
// the reader waits while that many are on the way, so the text is never held much ahead
// of the box's document. Their room goes back to the reader, which fills it again.
class PageLoad::Pipe
{
public:
    struct Piece
    {
        QByteArray text;
        qint64 fileRead = 0; // the file's bytes read for the text so far
        qint64 fileSize = 0;
        bool again = false;  // the text starts again from its first byte
    };

    // By the reader; false once the window's side takes no more.
    bool push(const char *text, qint64 length, qint64 fileRead, qint64 fileSize)
    {
        QByteArray room;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_pieces.size() < InFlight || m_stopped; });
            if (m_stopped)
                return false;
            if (!m_rooms.empty()) {
                room = std::move(m_rooms.back());
                m_rooms.pop_back();
            }
        }
        room.resize(length);
        std::memcpy(room.data(), text, size_t(length));
        return put({std::move(room), fileRead, fileSize, false});
    }
    bool pushAgain() { return put({QByteArray(), 0, 0, true}); }
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    // By the window's side: the next piece, once it is there; false once the reader is done
    // and every piece taken.
    bool pop(Piece *piece)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_pieces.empty() || m_closed; });
        if (m_pieces.empty())
            return false;
        *piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        m_changed.notify_all();
        return true;
    }
    void giveBack(QByteArray &&room)
    {
        const std::lock_guard lock(m_mutex);
        if (room.capacity() > 0)
            m_rooms.push_back(std::move(room));
    }
    // The reader's next piece is refused, and it gives up.
    void stop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_pieces.clear();
        m_changed.notify_all();
    }

private:
    static constexpr size_t InFlight = 2;

    bool put(Piece &&piece)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_pieces.size() < InFlight || m_stopped; });
        if (m_stopped)
            return false;
        m_pieces.push_back(std::move(piece));
        m_changed.notify_all();
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces;
    std::vector<QByteArray> m_rooms;
    bool m_closed = false;
    bool m_stopped = false;
};

// The reading thread's side: the file's bytes as documentfile::read() reads them, turned
// into the box's text and sent down the pipe.
class PageLoad::Reader final : public documentfile::Receiver
{
public:
    Reader(Pipe &pipe, std::optional<textencoding::Encoding> chosen)
        : m_pipe(pipe), m_decoder(chosen, [this](const char *text, qint64 length) { hand(text, length); })
    {
    }

    void starts(qint64 size) override { m_fileSize = size; }
    char *room(qint64 n) override { return m_decoder.room(n); }
    Next took(qint64 n, QString *why) override { return after(m_decoder.took(n), why); }
    Next ends(QString *why) override { return after(m_decoder.finish(), why); }

    bool takeWhole(const QByteArray &data, QString *why)
    {
        starts(data.size());
        qint64 at = 0;
        for (;;) {
            const qint64 n = std::min<qint64>(data.size() - at, 1 << 20);
            Next next;
            if (n > 0) {
                std::memcpy(room(n), data.constData() + at, size_t(n));
                at += n;
                next = took(n, why);
            } else {
                next = ends(why);
                if (next == Next::More)
                    return true;
            }
            if (next == Next::Refused)
                return false;
            if (next == Next::FromTheStart)
                at = 0;
        }
    }

    const textencoding::Opened &opened() const { return m_decoder.opened(); }

private:
    Next after(textencoding::Decoder::Step step, QString *why)
    {
        switch (step) {
        case textencoding::Decoder::Step::Failed:
            *why = m_decoder.error();
            return Next::Refused;
        case textencoding::Decoder::Step::Again:
            return m_pipe.pushAgain() ? Next::FromTheStart : Next::Refused;
        case textencoding::Decoder::Step::Going:
            break;
        }
        // Refused by the window's side, which says why.
        return m_taken ? Next::More : Next::Refused;
    }
    void hand(const char *text, qint64 length)
    {
        m_taken = m_taken && m_pipe.push(text, length, m_decoder.bytesRead(), m_fileSize);
    }

    Pipe &m_pipe;
    textencoding::Decoder m_decoder;
    qint64 m_fileSize = 0;
    bool m_taken = true;
};

PageLoad::PageLoad(const NotepadBox &box, std::optional<textencoding::Encoding> chosen)
    : m_box(box), m_pipe(std::make_unique<Pipe>()), m_reader(std::make_unique<Reader>(*m_pipe, chosen))
{
}

PageLoad::~PageLoad() = default;

bool PageLoad::readFile(const QString &path, QString *error)
{
    return run([this, path](QString *why) { return documentfile::read(path, NotepadBox::MaxBytes, m_reader.get(), why); },
               error);
}

bool PageLoad::takeWhole(const QByteArray &data, QString *error)
{
    return run([this, &data](QString *why) { return m_reader->takeWhole(data, why); }, error);
}

template <typename Produce> bool PageLoad::run(Produce &&produce, QString *error)
{
    bool produced = false;
    QString readWhy;
    // The reading, the checks of the lines and of the encoding and any conversion run
    // beside the box's document taking the text: Scintilla's loader document belongs to
    // no box until it is shown, and is only ever touched from this thread.
    std::thread reader;
    try {
        reader = std::thread([&] {
            try {
                produced = produce(&readWhy);
            } catch (const std::bad_alloc &) {
                readWhy = noMemory();
            }
            m_pipe->close();
        });
    } catch (const std::system_error &e) {
        // No thread to be had: the Open is refused with the system's reason, the box
        // keeping its text, rather than the program ending with it.
        *error = QString::fromLocal8Bit(e.code().message().c_str());
        return false;
    }
    QString boxWhy;
    Pipe::Piece piece;
    while (m_pipe->pop(&piece)) {
        if (piece.again) {
            m_text.reset();
            m_textLength = 0;
            continue;
        }
        if (!boxWhy.isEmpty())
            continue;
        m_textLength += piece.text.size();
        if (m_textLength > NotepadBox::MaxBytes) {
            // Refused at the end, with the whole length; nothing more is kept until then.
            m_text.reset();
        } else {
            if (!m_text) {
                // The text grows with the file as it has grown so far.
                const double perByte = double(m_textLength) / double(std::max<qint64>(piece.fileRead, 1));
                m_text = m_box.startLoading(qint64(double(std::max(piece.fileSize, piece.fileRead)) * perByte));
            }
            if (!m_text->add(piece.text.constData(), piece.text.size())) {
                boxWhy = noMemory();
                m_text.reset();
                m_pipe->stop();
            }
        }
        m_pipe->giveBack(std::move(piece.text));
    }
    reader.join();
    if (!boxWhy.isEmpty())
        *error = boxWhy;
    else if (!produced)
        *error = readWhy;
    else if (m_textLength > NotepadBox::MaxBytes)
        *error = textencoding::tooLongForBox(m_textLength, NotepadBox::MaxBytes);
    else
        return true;
    m_text.reset();
    return false;
}

const textencoding::Opened &PageLoad::opened() const { return m_reader->opened(); }

std::unique_ptr<NotepadBox::Loading> PageLoad::takeText()
{
    return m_text ? std::move(m_text) : m_box.startLoading(0);
}
