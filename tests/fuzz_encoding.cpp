// libFuzzer target for reading pages: deciding the encoding of any bytes never crashes,
// a page opened as Windows-1252 is written back as exactly its bytes, and the text held in
// two pieces, split anywhere, is written as the same bytes as in one.
#include "document/textencoding.h"

#include <cstdint>
#include <cstdlib>

using namespace textencoding;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray written(PageEncoding page, const QByteArray &box, qint64 split, qint64 from = 0)
{
    Text text{box.constData(), split, box.constData() + split, box.size() - split};
    Encoder encoder(page, text, from);
    QByteArray out;
    char buffer[Encoder::MinimumCapacity + 7];
    // An odd capacity, so stretches end anywhere.
    for (QByteArrayView s; !(s = encoder.next(buffer, sizeof(buffer))).isEmpty();) {
        check(s.size() <= qsizetype(sizeof(buffer)));
        out.append(s.data(), s.size());
    }
    if (encoder.firstUnencodable()) {
        check(encoder.firstUnencodable()->offset >= 0 && encoder.firstUnencodable()->offset < box.size());
        check(page.encoding == Encoding::Windows1252);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    const qint64 split = size == 0 ? 0 : data[0] % (size + 1);

    check(isValidUtf8(file.constData(), file.size()) == file.isValidUtf8());

    QByteArray box = file;
    PageEncoding page;
    QString error;
    if (!toBoxText(&box, 1 << 30, &page, &error)) {
        check(!error.isEmpty() && box == file);
        return 0;
    }
    check(box.size() <= file.size() * 3);
    if (page.encoding == Encoding::Windows1252) {
        check(box.isValidUtf8());
        // Converted in place, from the end back, as converted into a new buffer.
        check(box == windows1252ToUtf8(file.constData(), file.size()));
    }
    // Unchanged text goes back as the file's bytes, in one piece or two.
    const Encoded whole = encode(page, {box.constData(), box.size(), nullptr, 0});
    check(whole.bytes == file);
    check(!whole.unencodable);
    check(written(page, box, std::min<qint64>(split, box.size())) == file);

    // Any bytes in the box, as if typed, in a Windows-1252 page: never a crash, and the
    // same bytes wherever the text is split.
    const PageEncoding latin{Encoding::Windows1252, false};
    const QByteArray once = written(latin, file, 0);
    check(written(latin, file, split) == once);
    // Written from a character's start, a write gives what the whole write ends with.
    const qint64 from = size < 2 ? 0 : data[1] % (size + 1);
    if (from == 0 || from == qint64(size) || (data[from] & 0xC0) != 0x80) {
        const QByteArray tail = written(latin, file, split, from);
        check(once.endsWith(tail));
    }
    return 0;
}
