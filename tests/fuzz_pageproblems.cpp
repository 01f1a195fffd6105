// Feeds arbitrary bytes to the page check: every mark must lie within the bytes, cover at
// least one of them, start and end on no continuation byte of a well-formed character,
// carry a message, and come in order; at most the limit of them.
#include "problems/pageproblems.h"

#include <cstdint>
#include <cstdlib>

namespace {

void verify(const char *data, qint64 size, const pageproblems::Outcome &outcome, int limit)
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
    if (outcome.marks.size() > limit)
        std::abort();
    qint64 previous = 0;
    for (const pageproblems::Mark &m : outcome.marks) {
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
    // The first byte chooses how many marks are kept.
    const auto *data = reinterpret_cast<const char *>(bytes + 1);
    const qint64 size = qint64(length - 1);
    const int limit = 1 + bytes[0] % 64;
    verify(data, size, pageproblems::check(data, size, limit), limit);
    pageproblems::nestingBound(data, size, int(bytes[0]));
    return 0;
}
