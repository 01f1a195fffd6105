// Large arrays that Scintilla frees and allocates again at once keep their pages.
#pragma once

#include <cstddef>

namespace largearrays {

// An array of at least LargeBytes allocated with new[] gets a mapping of its own with a
// little room to grow, as the system allocator would give it a mapping of its own. One
// freed on a thread while a Reuse lives there (nested ones count as one) is kept until
// the outermost ends, for the next large new[] on the thread to take over with its
// pages: Scintilla lays a long line out into arrays it frees and allocates again, a byte
// longer, whenever the line grows, and memory fresh from the system costs a page fault
// for each of its pages (10,000 for the positions of a line of 10 MB). What is still
// kept when the outermost ends goes back to the system; one freed outside goes at once.
class Reuse
{
public:
    Reuse();
    ~Reuse();
    Reuse(const Reuse &) = delete;
    Reuse &operator=(const Reuse &) = delete;
};

constexpr std::size_t LargeBytes = std::size_t(4) << 20;

// How many large arrays took over a kept mapping, and the bytes mapped for those alive or
// kept now: what a test can see of the above.
std::size_t takenOver();
std::size_t mappedBytes();

} // namespace largearrays
