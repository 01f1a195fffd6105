// The writer of the preview's bytes: the box's text as it stands or in the page's own
// encoding, whole or from where it changed, and in stretches into the spare while idle.
#pragma once

#include "box/notepadbox.h"
#include "document/textencoding.h"
#include "preview/previewstore.h"

#include <QString>

#include <sys/uio.h>

#include <algorithm>
#include <utility>

namespace previewfile {

// A text held in up to four pieces, in order, without a copy.
struct Segments
{
    iovec piece[4]{};
    int count = 0;
    qint64 length = 0;

    void add(const char *data, qint64 size)
    {
        if (size <= 0)
            return;
        piece[count++] = {const_cast<char *>(data), size_t(size)};
        length += size;
    }
    // The text's bytes from offset from up to offset to, as parts; returns how many.
    int range(qint64 from, qint64 to, iovec *parts) const
    {
        int n = 0;
        qint64 start = 0;
        for (int i = 0; i < count && start < to; ++i) {
            const qint64 size = qint64(piece[i].iov_len);
            const qint64 a = std::max(from, start), b = std::min(to, start + size);
            if (a < b)
                parts[n++] = {static_cast<char *>(piece[i].iov_base) + (a - start), size_t(b - a)};
            start += size;
        }
        return n;
    }
    // The text less the bytes from offset at up to offset at + size.
    Segments without(qint64 at, qint64 size) const
    {
        Segments rest;
        iovec parts[4];
        for (const auto &[from, to] : {std::pair{qint64(0), at}, std::pair{at + size, length}}) {
            const int n = range(from, to, parts);
            for (int i = 0; i < n; ++i)
                rest.add(static_cast<const char *>(parts[i].iov_base), qint64(parts[i].iov_len));
        }
        return rest;
    }
};

Segments segmentsOf(const NotepadBox::Pieces &text);

// Writes text followed by CR LF to the preview file, through a file beside it that is
// swapped in for it in one step, so a reader never sees half a page and a link planted at
// that name is replaced rather than followed. The first agreeing bytes of text are the
// box's. On failure returns false and sets error.
bool writeText(Store &store, const Segments &text, qint64 agreeing, QString *error);
// The same for the box's text in the page's own encoding, from the last stretch that
// began before the first byte that differs from what the file to write into holds.
bool writeEncoded(Store &store, textencoding::PageEncoding page, const textencoding::Text &text, QString *error);

// Puts up to stretchBytes more of the box's text, in the page's encoding, into the file
// the next write goes into, from where what that file holds stops matching it. Returns
// how much of the text the spare then holds, or -1 when it could not be written (the next
// write reports what is wrong, if anything still is by then).
qint64 writeSpareStretch(Store &store, textencoding::PageEncoding page, const NotepadBox::Pieces &text,
                         qint64 stretchBytes);

// How writeSpareStretch closes the file it filled: ::close, unless one is set here
// (nullptr restores it). Lets a test fail the close as a network file system does when
// the server refused the writes.
using SpareCloser = int (*)(int fd);
void setSpareCloser(SpareCloser closer);

} // namespace previewfile
