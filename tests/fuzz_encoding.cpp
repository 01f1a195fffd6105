// libFuzzer target for reading pages: any bytes, read by the page's own rule or in any
// encoding chosen, never crash and are written back as exactly those bytes, in one piece
// or two split anywhere, a write that goes on from where an earlier one began a stretch
// gives what the whole write ends with, and the write of an edited text that takes over
// the earlier write's bytes past the edit gives the edited text's bytes. Read as Open
// reads a file, in stretches of any lengths, they make the same text as read whole.
#include "document/textencoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace textencoding;

namespace {

// Says which check failed before the fuzzer records the input.
#define check(condition) checkAt(condition, __LINE__)
void checkAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_encoding: check at line %d failed\n", line);
        std::abort();
    }
}

struct Stretch
{
    qint64 position;
    int state;
    qint64 written; // bytes written before it
};

QByteArray written(PageEncoding page, const QByteArray &box, qint64 split, qint64 from = 0, int state = 0,
                   std::vector<Stretch> *stretches = nullptr)
{
    Text text{box.constData(), split, box.constData() + split, box.size() - split};
    Encoder encoder(page, text, from, state);
    QByteArray out;
    char buffer[Encoder::MinimumCapacity + 7];
    // An odd capacity, so stretches end anywhere.
    for (;;) {
        // As the preview file's writes keep them: a byte-order mark is written at the
        // start only, so there is no point after it at offset 0.
        if (stretches && (stretches->empty() || encoder.position() > stretches->back().position))
            stretches->push_back({encoder.position(), encoder.state(), out.size()});
        const QByteArrayView s = encoder.next(buffer, sizeof(buffer));
        if (s.isEmpty())
            break;
        check(s.size() <= qsizetype(sizeof(buffer)));
        out.append(s.data(), s.size());
    }
    if (encoder.firstUnencodable())
        check(encoder.firstUnencodable()->offset >= 0 && encoder.firstUnencodable()->offset < box.size());
    return out;
}

// The edit of box that puts inserted in place of removed bytes at offset at, converted
// from the start up to one of the unedited text's stretches in the tail that the edit
// left alone, cut there, and from the first where it arrives in that stretch's state the
// unedited text's bytes (bytes, stretches) taken over: it gives the whole conversion of
// the edited text, as the preview write makes it.
void checkEdit(PageEncoding page, const QByteArray &box, qint64 split, const QByteArray &bytes,
               const std::vector<Stretch> &stretches, qint64 at, qint64 removed, const QByteArray &inserted)
{
    removed = std::min<qint64>(removed, box.size() - at);
    QByteArray edited = box;
    edited.replace(at, removed, inserted);
    const qint64 tailFrom = at + removed;
    const qint64 shift = edited.size() - box.size();
    const qint64 editedSplit = std::min<qint64>(split, edited.size());
    const Text text{edited.constData(), editedSplit, edited.constData() + editedSplit, edited.size() - editedSplit};
    const QByteArray expected = written(page, edited, editedSplit);
    QByteArray joined;
    qint64 position = 0;
    int state = 0;
    char buffer[Encoder::MinimumCapacity + 7];
    for (const Stretch &stretch : stretches) {
        const qint64 target = stretch.position + shift;
        if (stretch.position < tailFrom || stretch.position <= 0 || target <= 0 || target < position ||
            !text.isCharacterStart(target))
            continue;
        Encoder encoder(page, text.upTo(target), position, state);
        while (encoder.position() < target) {
            const QByteArrayView s = encoder.next(buffer, sizeof(buffer));
            check(!s.isEmpty());
            joined.append(s.data(), s.size());
        }
        position = encoder.position();
        state = encoder.state();
        check(position == target);
        if (state == stretch.state) {
            check(joined + bytes.mid(stretch.written) == expected);
            return;
        }
    }
}

// The text the decoder makes of the file handed to it in stretches of varying lengths
// (from 1 byte on), as Open reads it.
QByteArray decodedInStretches(const QByteArray &file, std::optional<Encoding> chosen, unsigned seed,
                              Opened *opened)
{
    QByteArray text;
    Decoder decoder(chosen, [&text](const char *piece, qint64 length) {
        check(length > 0);
        text.append(piece, length);
    });
    int restarts = 0;
    qint64 at = 0;
    unsigned r = seed;
    for (;;) {
        Decoder::Step step;
        const bool end = at == file.size();
        if (end) {
            step = decoder.finish();
        } else {
            r = r * 1103515245u + 12345u;
            // Mostly short stretches, so that characters and escapes are cut everywhere.
            const unsigned span = (r >> 8) % 4 == 0 ? 1200 : 9;
            const qint64 n = std::min<qint64>(file.size() - at, 1 + qint64((r >> 12) % span));
            std::memcpy(decoder.room(n), file.constData() + at, size_t(n));
            at += n;
            step = decoder.took(n);
        }
        check(step != Decoder::Step::Failed);
        if (step == Decoder::Step::Again) {
            // Once at most: the page is then Windows-1252, which reads any bytes.
            check(++restarts == 1);
            text.clear();
            at = 0;
            continue;
        }
        check(decoder.textLength() == text.size());
        if (end)
            break;
    }
    check(decoder.bytesRead() == file.size());
    *opened = decoder.opened();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const QList<Encoding> encodings = allEncodings();
    // The first byte picks the encoding (or the page's own rule), the second where the
    // text is split; the rest is the page.
    const int pick = data[0] % (encodings.size() + 1);
    const QByteArray file(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qint64 split = size < 2 ? 0 : data[1] % (size + 1);

    check(isValidUtf8(file.constData(), file.size()) == file.isValidUtf8());

    QByteArray box = file;
    Opened opened;
    QString error;
    const std::optional<Encoding> chosen =
        pick < encodings.size() ? std::optional<Encoding>(encodings[pick]) : std::nullopt;
    check(toBoxText(&box, 1 << 30, chosen, &opened, &error));
    const PageEncoding page = opened.page;
    Opened read;
    check(decodedInStretches(file, chosen, unsigned(split) * 31u + data[0], &read) == box);
    check(read.page == opened.page && read.why == opened.why && read.rawBytes == opened.rawBytes);
    if (chosen)
        check(page.encoding == *chosen);
    if (page.encoding == Encoding::Windows1252) {
        check(box.isValidUtf8());
        // Converted in place, from the end back, as converted into a new buffer.
        check(box == windows1252ToUtf8(file.constData(), file.size()));
    } else if (page.encoding != Encoding::Utf8) {
        check(box.isValidUtf8());
    }
    check(box.size() <= file.size() * 4);
    // Unchanged text goes back as the file's bytes, in one piece or two.
    const Encoded whole = encode(page, {box.constData(), box.size(), nullptr, 0});
    check(whole.bytes == file);
    check(!whole.unencodable);
    const qint64 boxSplit = std::min<qint64>(split, box.size());
    std::vector<Stretch> stretches;
    check(written(page, box, boxSplit, 0, 0, &stretches) == file);
    // Going on from where a stretch began gives the rest of the file.
    const Stretch &resume = stretches[size_t(data[0]) % stretches.size()];
    check(written(page, box, boxSplit, resume.position, resume.state) == file.mid(resume.written));

    // An edit of the text, and of any bytes as if typed.
    const qint64 at = qint64(data[size - 1]) * 131;
    const qint64 removed = size < 2 ? 0 : data[1] % 5;
    const QByteArray inserted = file.mid(file.size() / 2, data[0] % 4);
    checkEdit(page, box, boxSplit, file, stretches, at % (box.size() + 1), removed, inserted);

    // Any bytes in the box, as if typed: never a crash, and the same bytes wherever the
    // text is split.
    const PageEncoding typed{page.encoding, false};
    const QByteArray once = written(typed, file, 0);
    std::vector<Stretch> typedStretches;
    check(written(typed, file, std::min<qint64>(split, file.size()), 0, 0, &typedStretches) == once);
    checkEdit(typed, file, std::min<qint64>(split, file.size()), once, typedStretches, at % (file.size() + 1), removed,
              inserted);
    return 0;
}
