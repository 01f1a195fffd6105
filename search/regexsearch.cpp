#include "search/regexsearch.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>

namespace regexsearch {

namespace {

// What one attempt at one start may cost before the engine gives up on it: the count of
// its backtracking steps, the depth of its backtracking, and the memory it may take (the
// JIT's stack, the interpreter's heap). Far above what any sound expression needs on a
// page, far below what freezes the window or exhausts memory.
constexpr uint32_t MatchLimit = 10'000'000;
constexpr uint32_t DepthLimit = 1'000'000;
constexpr uint32_t HeapLimitKiB = 64 * 1024;
constexpr PCRE2_SIZE JitStackStart = 32 * 1024, JitStackMax = 64 * 1024 * 1024;
// How often, in starts tried, a search looks at the clock.
constexpr unsigned StartsPerClockLook = 64;

constexpr uint32_t CompileOptions =
    // \w, \d and \b know every script's letters and digits, as Whole word does.
    PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_USE_OFFSET_LIMIT |
    // ECMAScript's \uhhhh and \xhh, and its [] and [^].
    PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
    // \C would split a character: the matched stretch would not be text.
    PCRE2_NEVER_BACKSLASH_C;

QString compileError(int code)
{
    switch (code) {
    case PCRE2_ERROR_END_BACKSLASH:
        return QStringLiteral("The expression ends in a \\ with nothing after it");
    case PCRE2_ERROR_END_BACKSLASH_C:
    case PCRE2_ERROR_BACKSLASH_C_SYNTAX:
        return QStringLiteral("\\c must be followed by a letter");
    case PCRE2_ERROR_UNKNOWN_ESCAPE:
    case PCRE2_ERROR_UNSUPPORTED_ESCAPE_SEQUENCE:
    case PCRE2_ERROR_BACKSLASH_C_CALLER_DISABLED:
    case PCRE2_ERROR_BACKSLASH_C_LIBRARY_DISABLED:
        return QStringLiteral("Unknown escape with \\ in the expression");
    case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER:
        return QStringLiteral("The numbers in { } are the wrong way round");
    case PCRE2_ERROR_QUANTIFIER_TOO_BIG:
        return QStringLiteral("A number in { } is too big");
    case PCRE2_ERROR_MISSING_SQUARE_BRACKET:
        return QStringLiteral("Unmatched [ in the expression");
    case PCRE2_ERROR_ESCAPE_INVALID_IN_CLASS:
    case PCRE2_ERROR_BACKSLASH_N_IN_CLASS:
        return QStringLiteral("An escape inside [ ] that cannot stand there");
    case PCRE2_ERROR_CLASS_RANGE_ORDER:
    case PCRE2_ERROR_CLASS_INVALID_RANGE:
        return QStringLiteral("A range in [ ] is the wrong way round or not a range");
    case PCRE2_ERROR_QUANTIFIER_INVALID:
        return QStringLiteral("*, +, ? or { } with nothing before it to repeat");
    case PCRE2_ERROR_INVALID_AFTER_PARENS_QUERY:
    case PCRE2_ERROR_UNRECOGNIZED_AFTER_QUERY_P:
    case PCRE2_ERROR_INVALID_HYPHEN_IN_OPTIONS:
        return QStringLiteral("Unknown kind of group after (?");
    case PCRE2_ERROR_POSIX_CLASS_NOT_IN_CLASS:
    case PCRE2_ERROR_POSIX_NO_SUPPORT_COLLATING:
    case PCRE2_ERROR_UNKNOWN_POSIX_CLASS:
        return QStringLiteral("Unknown class name in [: :]");
    case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS:
    case PCRE2_ERROR_MISSING_CONDITION_CLOSING:
    case PCRE2_ERROR_PARENS_QUERY_R_MISSING_CLOSING:
    case PCRE2_ERROR_MISSING_CALLOUT_CLOSING:
        return QStringLiteral("Unmatched ( in the expression");
    case PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS:
        return QStringLiteral("Unmatched ) in the expression");
    case PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE:
    case PCRE2_ERROR_ZERO_RELATIVE_REFERENCE:
    case PCRE2_ERROR_BAD_RELATIVE_REFERENCE:
    case PCRE2_ERROR_SUBPATTERN_NUMBER_TOO_BIG:
        return QStringLiteral("A back reference to a group the expression does not have");
    case PCRE2_ERROR_MISSING_COMMENT_CLOSING:
        return QStringLiteral("A (?# comment without its )");
    case PCRE2_ERROR_PARENTHESES_NEST_TOO_DEEP:
    case PCRE2_ERROR_PARENTHESES_STACK_CHECK:
    case PCRE2_ERROR_QUERY_BARJX_NEST_TOO_DEEP:
        return QStringLiteral("Groups nested too deeply in the expression");
    case PCRE2_ERROR_PATTERN_TOO_LARGE:
    case PCRE2_ERROR_PATTERN_TOO_COMPLICATED:
    case PCRE2_ERROR_PATTERN_STRING_TOO_LONG:
    case PCRE2_ERROR_TOO_MANY_CAPTURES:
    case PCRE2_ERROR_TOO_MANY_NAMED_SUBPATTERNS:
    case PCRE2_ERROR_HEAP_FAILED:
        return QStringLiteral("The expression is too large");
    case PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH:
    case PCRE2_ERROR_LOOKBEHIND_TOO_COMPLICATED:
    case PCRE2_ERROR_LOOKBEHIND_TOO_LONG:
        return QStringLiteral("A look-behind (?<= or (?<! must match a fixed length");
    case PCRE2_ERROR_TOO_MANY_CONDITION_BRANCHES:
    case PCRE2_ERROR_CONDITION_ASSERTION_EXPECTED:
    case PCRE2_ERROR_CONDITION_ATOMIC_ASSERTION_EXPECTED:
    case PCRE2_ERROR_DEFINE_TOO_MANY_BRANCHES:
    case PCRE2_ERROR_VERSION_CONDITION_SYNTAX:
        return QStringLiteral("A condition (?( that is not written right");
    case PCRE2_ERROR_CODE_POINT_TOO_BIG:
    case PCRE2_ERROR_BACKSLASH_U_CODE_POINT_TOO_BIG:
    case PCRE2_ERROR_UNICODE_DISALLOWED_CODE_POINT:
    case PCRE2_ERROR_OCTAL_BYTE_TOO_BIG:
        return QStringLiteral("A character code in the expression that is no character");
    case PCRE2_ERROR_MISSING_NAME_TERMINATOR:
    case PCRE2_ERROR_INVALID_SUBPATTERN_NAME:
    case PCRE2_ERROR_SUBPATTERN_NAME_TOO_LONG:
    case PCRE2_ERROR_SUBPATTERN_NAME_EXPECTED:
    case PCRE2_ERROR_SUBPATTERN_NAMES_MISMATCH:
        return QStringLiteral("A group name that is not written right");
    case PCRE2_ERROR_DUPLICATE_SUBPATTERN_NAME:
        return QStringLiteral("Two groups with the same name");
    case PCRE2_ERROR_MALFORMED_UNICODE_PROPERTY:
    case PCRE2_ERROR_UNKNOWN_UNICODE_PROPERTY:
        return QStringLiteral("Unknown property in \\p{ } or \\P{ }");
    case PCRE2_ERROR_BACKSLASH_O_MISSING_BRACE:
    case PCRE2_ERROR_INVALID_OCTAL:
    case PCRE2_ERROR_INVALID_HEXADECIMAL:
    case PCRE2_ERROR_MISSING_OCTAL_OR_HEX_DIGITS:
        return QStringLiteral("A character code in { } that is not written right");
    case PCRE2_ERROR_BACKSLASH_G_SYNTAX:
    case PCRE2_ERROR_BACKSLASH_K_SYNTAX:
        return QStringLiteral("\\g or \\k must be followed by a group's number or name");
    case PCRE2_ERROR_BACKSLASH_K_IN_LOOKAROUND:
        return QStringLiteral("\\K cannot stand in a look-ahead or look-behind");
    case PCRE2_ERROR_VERB_UNKNOWN:
    case PCRE2_ERROR_VERB_ARGUMENT_NOT_ALLOWED:
    case PCRE2_ERROR_MARK_MISSING_ARGUMENT:
    case PCRE2_ERROR_VERB_NAME_TOO_LONG:
    case PCRE2_ERROR_ESCAPE_INVALID_IN_VERB:
    case PCRE2_ERROR_ALPHA_ASSERTION_UNKNOWN:
        return QStringLiteral("Unknown (* ) item in the expression");
    case PCRE2_ERROR_CALLOUT_NUMBER_TOO_BIG:
    case PCRE2_ERROR_CALLOUT_STRING_TOO_LONG:
    case PCRE2_ERROR_CALLOUT_NO_STRING_DELIMITER:
    case PCRE2_ERROR_CALLOUT_BAD_STRING_DELIMITER:
        return QStringLiteral("A (?C item that is not written right");
    default:
        break;
    }
    if (code < 0) // the pattern's own bytes: not UTF-8
        return QStringLiteral("The expression is not valid text");
    return QStringLiteral("The expression cannot be used");
}

// Where a pattern's own settings end: (*UTF), (*LIMIT_MATCH=10) and the like stand first.
qsizetype leadingSettingsEnd(const QByteArray &pattern)
{
    qsizetype at = 0;
    for (;;) {
        if (!pattern.mid(at).startsWith("(*"))
            return at;
        qsizetype i = at + 2;
        while (i < pattern.size() && ((pattern[i] >= 'A' && pattern[i] <= 'Z') || pattern[i] == '_'))
            ++i;
        if (i == at + 2)
            return at;
        if (i < pattern.size() && pattern[i] == '=') {
            ++i;
            while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
                ++i;
        }
        if (i >= pattern.size() || pattern[i] != ')')
            return at;
        at = i + 1;
    }
}

pcre2_code *compile(const QByteArray &pattern, bool matchCase, uint32_t options, int *error, PCRE2_SIZE *offset)
{
    pcre2_compile_context *context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_bsr(context, PCRE2_BSR_ANYCRLF);
    pcre2_set_compile_extra_options(context, PCRE2_EXTRA_ALT_BSUX);
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()), PCRE2_SIZE(pattern.size()),
                                     CompileOptions | options | (matchCase ? 0 : PCRE2_CASELESS), error, offset, context);
    pcre2_compile_context_free(context);
    return code;
}

// Handed to the engine at the start of each attempt, through a callout put at the front
// of the pattern: stops the search when its time is up, saying where to go on.
// It also ends the search at the latest start wanted (the engine's own offset limit
// lets this JIT start between the CR and the LF of a line end).
struct Budget
{
    const QDeadlineTimer &deadline;
    PCRE2_SIZE calloutEnd;
    PCRE2_SIZE firstStart;
    PCRE2_SIZE lastStart;
    unsigned starts = 0;
    bool stopped = false;
    bool beyond = false;
    PCRE2_SIZE stoppedAt = 0;
};

int onAttempt(pcre2_callout_block *block, void *data)
{
    auto *budget = static_cast<Budget *>(data);
    // A callout of the user's own does nothing.
    if (block->callout_number != 0 || block->callout_string != nullptr || block->pattern_position != budget->calloutEnd)
        return 0;
    if (block->start_match > budget->lastStart) {
        budget->beyond = true;
        return PCRE2_ERROR_CALLOUT;
    }
    // Never at the search's first start (a recursion comes back here at the same start):
    // every call gets on.
    if (block->start_match == budget->firstStart || ++budget->starts % StartsPerClockLook != 0 ||
        !budget->deadline.hasExpired())
        return 0;
    budget->stopped = true;
    budget->stoppedAt = block->start_match;
    return PCRE2_ERROR_CALLOUT;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

qint64 nextChar(const Subject &text, qint64 pos)
{
    const qint64 n = std::min<qint64>(4, text.length - pos);
    if (n <= 0)
        return pos + 1;
    const char *p = text.range(pos, n);
    qint64 i = 1;
    while (i < n && isContinuation(p[i]))
        ++i;
    return pos + i;
}

const char *lastOf(const char *data, qint64 length, unsigned char c)
{
    return static_cast<const char *>(memrchr(data, c, size_t(length)));
}

// The start of the line that pos is in, no further back than floor.
qint64 lineStart(const Subject &text, qint64 floor, qint64 pos)
{
    if (pos <= floor)
        return floor;
    const char *data = text.range(floor, pos - floor);
    const char *lf = lastOf(data, pos - floor, '\n');
    const char *cr = lastOf(data, pos - floor, '\r');
    // A CR is a line end of its own only without an LF after it.
    if (cr && (!lf || cr > lf) && !(cr + 1 < data + (pos - floor) && cr[1] == '\n') &&
        !(cr + 1 == data + (pos - floor) && pos < text.length && *text.range(pos, 1) == '\n'))
        return floor + (cr - data) + 1;
    return lf ? floor + (lf - data) + 1 : floor;
}

} // namespace

QString tooCostly() { return QStringLiteral("This expression is too costly for this text"); }

Subject Subject::of(const QByteArray &bytes)
{
    return {bytes.size(), [&bytes](qint64 start, qint64) { return bytes.constData() + start; }};
}

// One compiled form of the pattern.
struct Compiled
{
    pcre2_code *code = nullptr;
    pcre2_match_data *data = nullptr;
    // Where the budget's callout ends in the compiled pattern; 0 without one.
    PCRE2_SIZE calloutEnd = 0;

    Compiled() = default;
    Compiled(const Compiled &) = delete;
    ~Compiled()
    {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

struct Expression::Code
{
    // Two forms: for valid UTF-8, through the JIT; for text that is not, through the
    // interpreter, which reads bytes that are no character as matching nothing. (This
    // JIT, in that mode, misses characters beyond ASCII for \D, \S and \W.)
    Compiled valid, invalid;
    pcre2_match_context *context = nullptr;
    pcre2_jit_stack *jitStack = nullptr;
    // How far before a start a match may look (its look-behinds, \b), in bytes.
    qint64 lookBehind = 4;
    // A byte every match has after its start (a literal of the pattern), or -1.
    int required = -1;

    ~Code()
    {
        pcre2_jit_stack_free(jitStack);
        pcre2_match_context_free(context);
    }
};

namespace {

// The pattern with the budget's callout in front, after any settings of its own, which
// must come first; as written where that fails.
void compileBudgeted(Compiled &out, const QByteArray &pattern, bool matchCase, uint32_t options)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    const qsizetype settings = leadingSettingsEnd(pattern);
    const QByteArray budgeted = pattern.left(settings) + "(?C)" + pattern.mid(settings);
    out.code = compile(budgeted, matchCase, options, &error, &offset);
    if (out.code)
        out.calloutEnd = PCRE2_SIZE(settings) + 4;
    else
        out.code = compile(pattern, matchCase, options, &error, &offset);
    if (out.code)
        out.data = pcre2_match_data_create_from_pattern(out.code, nullptr);
}

} // namespace

Expression::Expression(const QByteArray &pattern, bool matchCase) : m_code(std::make_unique<Code>())
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The pattern as written, for its errors.
    pcre2_code *plain = compile(pattern, matchCase, PCRE2_MATCH_INVALID_UTF, &error, &offset);
    if (!plain) {
        m_error = compileError(error);
        m_code.reset();
        return;
    }
    pcre2_code_free(plain);
    Code &c = *m_code;
    compileBudgeted(c.valid, pattern, matchCase, 0);
    compileBudgeted(c.invalid, pattern, matchCase, PCRE2_MATCH_INVALID_UTF);
    if (!c.valid.code || !c.invalid.code || !c.valid.data || !c.invalid.data) {
        m_error = compileError(PCRE2_ERROR_HEAP_FAILED);
        m_code.reset();
        return;
    }
    // Without the JIT (where the platform refuses it) the interpreter runs the same
    // pattern, only slower.
    pcre2_jit_compile(c.valid.code, PCRE2_JIT_COMPLETE);
    c.context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c.context, MatchLimit);
    pcre2_set_depth_limit(c.context, DepthLimit);
    pcre2_set_heap_limit(c.context, HeapLimitKiB);
    c.jitStack = pcre2_jit_stack_create(JitStackStart, JitStackMax, nullptr);
    if (c.jitStack)
        pcre2_jit_stack_assign(c.context, nullptr, c.jitStack);
    uint32_t lookBehind = 0;
    pcre2_pattern_info(c.valid.code, PCRE2_INFO_MAXLOOKBEHIND, &lookBehind);
    // Characters of up to four bytes each, and the one before for \b.
    c.lookBehind = 4 * (qint64(lookBehind) + 1);
    uint32_t lastType = 0, last = 0;
    pcre2_pattern_info(c.valid.code, PCRE2_INFO_LASTCODETYPE, &lastType);
    pcre2_pattern_info(c.valid.code, PCRE2_INFO_LASTCODEUNIT, &last);
    if (lastType == 1 && last < 256)
        c.required = int(last);
}

Expression::~Expression() = default;

bool Expression::isValid() const { return m_code != nullptr; }

Scan::Scan(const Expression &expression, qint64 from, qint64 to, bool backwards, bool wholeWord)
    : m_expression(expression), m_from(std::max<qint64>(from, 0)), m_to(to), m_backwards(backwards),
      m_wholeWord(wholeWord), m_pos(m_from)
{
}

Scan::~Scan() = default;

bool Scan::limitStarts(const Subject &text)
{
    m_limited = true;
    m_to = std::min(m_to, text.length);
    if (m_from > m_to)
        return false;
    // Whether the stretch (with what a match may look back at) is valid UTF-8, once for
    // the scan: the engine then takes it as it is, without checking it at every call.
    const qint64 lookBehind = m_expression.m_code->lookBehind;
    qint64 start = std::max<qint64>(0, m_from - lookBehind);
    if (m_to > start) {
        const char *bytes = text.range(start, m_to - start);
        qint64 skip = 0;
        while (skip < 3 && start + skip < m_to && isContinuation(bytes[skip]))
            ++skip;
        m_validText = QByteArrayView(bytes + skip, m_to - start - skip).isValidUtf8() &&
                      (m_from >= m_to || !isContinuation(bytes[m_from - start]));
    }
    const int required = m_expression.m_code->required;
    if (required < 0)
        return true;
    // No match can start after the last place of a byte every match has at or after its
    // start: a pattern that backtracks a long way for nothing never gets to.
    const qint64 length = m_to - m_from;
    if (length == 0)
        return false;
    const char *data = text.range(m_from, length);
    const char *last = lastOf(data, length, static_cast<unsigned char>(required));
    // The engine may compare a letter in either case.
    const unsigned char c = static_cast<unsigned char>(required);
    if (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
        const char *other = lastOf(data, length, c ^ 0x20);
        if (!last || (other && other > last))
            last = other;
    }
    if (!last)
        return false;
    m_startLimit = std::min(m_startLimit, m_from + (last - data));
    return true;
}

Status Scan::attempt(const Subject &text, qint64 from, qint64 startLimit, const QDeadlineTimer &deadline, Found &out)
{
    const Expression::Code &c = *m_expression.m_code;
    for (;;) {
        if (from > startLimit)
            return Status::NotFound;
        qint64 base = std::max<qint64>(0, from - c.lookBehind);
        // The bytes after the stretch too, for whether a match ends a word.
        const qint64 viewEnd = std::min(text.length, m_to + 4);
        static const char nothing = 0;
        const char *view = viewEnd > base ? text.range(base, viewEnd - base) : &nothing;
        const Compiled &form = m_validText ? c.valid : c.invalid;
        uint32_t options = m_validText ? PCRE2_NO_UTF_CHECK : 0;
        if (m_validText) {
            // Valid text is taken on trust: the subject and the search start on characters.
            while (base < from && isContinuation(*view)) {
                ++base;
                ++view;
            }
            while (from < m_to && isContinuation(view[from - base]))
                ++from;
            if (from > startLimit)
                return Status::NotFound;
        }
        // A stretch that ends inside a line: no $ at its end.
        if (m_to < text.length && view[m_to - base] != '\n' && view[m_to - base] != '\r')
            options |= PCRE2_NOTEOL;
        Budget budget{deadline, form.calloutEnd, PCRE2_SIZE(from - base), PCRE2_SIZE(startLimit - base)};
        pcre2_set_offset_limit(c.context, form.calloutEnd ? PCRE2_UNSET : PCRE2_SIZE(startLimit - base));
        pcre2_set_callout(c.context, form.calloutEnd ? onAttempt : nullptr, &budget);
        const int rc = pcre2_match(form.code, reinterpret_cast<PCRE2_SPTR>(view), PCRE2_SIZE(m_to - base),
                                   PCRE2_SIZE(from - base), options, form.data, c.context);
        if (rc == PCRE2_ERROR_NOMATCH || (rc == PCRE2_ERROR_CALLOUT && budget.beyond))
            return Status::NotFound;
        if (rc == PCRE2_ERROR_CALLOUT && budget.stopped) {
            m_resume = base + qint64(budget.stoppedAt);
            return Status::Going;
        }
        if (rc < 0) {
            // The match, depth, heap or JIT stack limit, or memory.
            m_failure = tooCostly();
            return Status::Failed;
        }
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(form.data);
        const uint32_t pairs = pcre2_get_ovector_count(form.data);
        const qint64 start = base + qint64(ovector[0]);
        // \K can put the reported start after the end.
        const qint64 end = std::max(start, base + qint64(ovector[1]));
        const bytesearch::Text around{view, viewEnd - base, nullptr, 0};
        if (m_wholeWord && (bytesearch::wordBefore(around, start - base) || bytesearch::wordAt(around, end - base))) {
            if (start >= startLimit)
                return Status::NotFound;
            from = nextChar(text, start);
            if (deadline.hasExpired()) {
                m_resume = from;
                return Status::Going;
            }
            continue;
        }
        out.start = start;
        out.end = end;
        out.groups.assign(20, -1);
        for (uint32_t g = 0; g < std::min<uint32_t>(uint32_t(rc), std::min<uint32_t>(pairs, 10)); ++g) {
            if (ovector[2 * g] == PCRE2_UNSET || ovector[2 * g + 1] < ovector[2 * g])
                continue;
            out.groups[2 * g] = base + qint64(ovector[2 * g]);
            out.groups[2 * g + 1] = base + qint64(ovector[2 * g + 1]);
        }
        out.groups[0] = start;
        out.groups[1] = end;
        return Status::Found;
    }
}

Status Scan::next(const Subject &text, const QDeadlineTimer &deadline)
{
    if (!m_expression.isValid()) {
        m_failure = m_expression.error();
        return Status::Failed;
    }
    if (!m_failure.isEmpty())
        return Status::Failed;
    if (!m_limited) {
        if (!limitStarts(text)) {
            m_pos = m_backwards ? m_from - 1 : m_to + 1;
            return Status::NotFound;
        }
        if (m_backwards)
            m_pos = std::min(m_to, m_startLimit);
    }
    if (m_startLimit < m_from)
        return Status::NotFound;
    const auto take = [this](const Found &f) {
        m_match = {f.start, f.end};
        m_groups = f.groups;
    };
    if (!m_backwards) {
        if (m_pos > std::min(m_to, m_startLimit))
            return Status::NotFound;
        Found f;
        const Status s = attempt(text, m_pos, std::min(m_to, m_startLimit), deadline, f);
        if (s == Status::Going) {
            m_pos = m_resume;
        } else if (s == Status::NotFound) {
            m_pos = m_to + 1;
        } else if (s == Status::Found) {
            take(f);
            // The next match starts at this one's end, or a character on from an empty one.
            m_pos = f.end > f.start ? f.end : nextChar(text, f.end);
        }
        return s;
    }
    // Backwards: the previous match is the last of those a forward search takes, one
    // after another, from the start of its line (so Shift+F3 steps through the matches
    // F3 finds). Slices of the stretch from its end back, each starting on a line and
    // twice as wide as the one before, are searched forwards; the last matches of a slice
    // are held for the calls after, so a long line is not searched again for each.
    if (m_sliceLow < 0 && !m_held.empty())
        return takeHeld();
    for (bool first = true;; first = false) {
        if (!first && deadline.hasExpired())
            return Status::Going;
        if (m_sliceLow < 0) {
            if (m_pos < m_from)
                return Status::NotFound;
            m_sliceLow = lineStart(text, m_from, std::max(m_from, m_pos - m_window + 1));
            m_slicePos = m_sliceLow;
            m_heldWhole = true;
        }
        Found f;
        const Status s = attempt(text, m_slicePos, m_pos, deadline, f);
        if (s == Status::Failed) {
            m_held.clear();
            return s;
        }
        if (s == Status::Going) {
            m_slicePos = m_resume;
            return s;
        }
        // (A \K can report a start later than where the attempt began.)
        if (s == Status::Found && f.start <= m_pos) {
            m_slicePos = f.end > f.start ? f.end : nextChar(text, f.end);
            m_held.push_back(std::move(f));
            if (m_held.size() > MaxHeld) {
                m_held.pop_front();
                m_heldWhole = false;
            }
            if (m_slicePos <= m_pos)
                continue;
        }
        // The slice is searched.
        const qint64 low = m_sliceLow;
        m_sliceLow = -1;
        if (!m_held.empty()) {
            m_heldLow = low;
            return takeHeld();
        }
        m_pos = low - 1;
        m_window = std::min<qint64>(m_window * 2, qint64(1) << 26);
    }
}

Status Scan::takeHeld()
{
    const Found f = std::move(m_held.back());
    m_held.pop_back();
    m_match = {f.start, f.end};
    m_groups = f.groups;
    // The next one starts before it. (The text after it stays in view: a look-ahead sees
    // there as it did when the forward search took it.) Once every match the slice held
    // is taken, the next lies before the slice.
    m_pos = f.start - 1;
    if (m_held.empty() && m_heldWhole)
        m_pos = std::min(m_pos, m_heldLow - 1);
    return Status::Found;
}

QByteArray Scan::replacement(const Subject &text, const QByteArray &with) const
{
    QByteArray out;
    for (qsizetype i = 0; i < with.size(); ++i) {
        const char c = with[i];
        if (c != '\\' || i + 1 == with.size()) {
            out.append(c);
            continue;
        }
        const char next = with[++i];
        if (next >= '0' && next <= '9') {
            const size_t g = size_t(next - '0');
            if (g * 2 + 1 < m_groups.size() && m_groups[2 * g] >= 0 && m_groups[2 * g + 1] > m_groups[2 * g]) {
                const qint64 length = m_groups[2 * g + 1] - m_groups[2 * g];
                out.append(text.range(m_groups[2 * g], length), length);
            }
        } else if (next == 'n') {
            out.append('\n');
        } else if (next == 'r') {
            out.append('\r');
        } else if (next == 't') {
            out.append('\t');
        } else if (next == '\\') {
            out.append('\\');
        } else {
            out.append('\\');
            out.append(next);
        }
    }
    return out;
}

} // namespace regexsearch
