// The characters that stand for a page's bytes that are no character of its encoding.
#pragma once

namespace textencoding {

// A byte that the page's encoding does not read as (part of) a character is held in the
// box as a character of its own, from the last private-use plane, which no encoding that
// the editor reads gives for anything else: U+10FF00 plus the byte. Writing the page turns
// it back into the byte, so that Open then Save gives the file's bytes.
constexpr char32_t RawByteBase = 0x10FF00;
constexpr bool isRawByte(char32_t c) { return (c & ~char32_t(0xFF)) == RawByteBase; }
constexpr char32_t rawByteCharacter(unsigned char byte) { return RawByteBase + byte; }

} // namespace textencoding
