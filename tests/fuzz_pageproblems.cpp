// Feeds arbitrary bytes to tidy's check and to the placing of its reports, and arbitrary
// lines and columns to the placing: every mark must lie within the bytes, cover at least
// one of them, start and end on no continuation byte of a well-formed character, and come
// in order.
#include "problems/pageproblems.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void verify(const char *data, qint64 size, const QList<pageproblems::Mark> &marks)
{
    const auto continuation = [&](qint64 at) {
        // A continuation byte right after a lead byte that announces it.
        if (at <= 0 || at >= size || (uchar(data[at]) & 0xc0) != 0x80)
            return false;
        qint64 lead = at - 1;
        while (lead > 0 && at - lead < 4 && (uchar(data[lead]) & 0xc0) == 0x80)
            --lead;
        const uchar c = uchar(data[lead]);
        const int follow = c >= 0xf0 && c < 0xf8 ? 3 : c >= 0xe0 && c < 0xf0 ? 2 : c >= 0xc0 && c < 0xe0 ? 1 : 0;
        return at - lead <= follow;
    };
    qint64 previous = 0;
    for (const pageproblems::Mark &m : marks) {
        if (m.start < 0 || m.end > size || m.start >= m.end || m.start < previous || m.message.isEmpty())
            std::abort();
        if (continuation(m.start) || continuation(m.end))
            std::abort();
        previous = m.start;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t length)
{
    if (length == 0)
        return 0;
    // The first byte chooses: tidy's own reports of the rest, or reports made of it.
    const auto *data = reinterpret_cast<const char *>(bytes + 1);
    const qint64 size = qint64(length - 1);
    QList<pageproblems::Report> reports;
    if (bytes[0] & 1) {
        reports = pageproblems::check(data, size, 64).reports;
    } else {
        for (size_t i = 1; i + 1 < length && reports.size() < 16; i += 2)
            reports.append({bytes[i] % 8 - 1, bytes[i + 1] % 64 - 1,
                            bytes[i] & 8 ? pageproblems::Kind::Error : pageproblems::Kind::Warning,
                            QStringLiteral("m"),
                            bytes[i] & 16 ? QByteArrayList{QByteArray(data, std::min<qint64>(size, bytes[i + 1] % 4))}
                                          : QByteArrayList()});
    }
    verify(data, size, pageproblems::place(data, size, reports));
    pageproblems::nestingBound(data, size, int(bytes[0]));
    return 0;
}
