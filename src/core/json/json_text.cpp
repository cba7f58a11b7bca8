// Reading JSON text in place: one pass checks the whole text, then the
// codecs take their values straight from the bytes. Every walk after the
// check relies on the text being well-formed.

#include "core/json/json.h"

#include <QJsonParseError>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/byte_blocks.h"

namespace tt::json {

namespace {

// Nesting deeper than this is refused, as Qt's reader does.
constexpr int kMaxDepth = 1024;
// How far ahead of the check the text is asked for from memory.
constexpr std::ptrdiff_t kCheckAhead = 1024;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const char* skipSpace(const char* p)
{
    while (isSpace(*p)) {
        ++p;
    }
    return p;
}

constexpr bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// The UTF-16 unit of a checked \u escape's four digits.
char16_t escapedUnit(const char* digits)
{
    return char16_t((hexValue(digits[0]) << 12) | (hexValue(digits[1]) << 8) | (hexValue(digits[2]) << 4)
                    | hexValue(digits[3]));
}

// The character a checked one-letter escape stands for: b, f, n, r and t
// their control characters; a quote, backslash or slash itself.
char shortEscape(char e)
{
    switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return e;
    }
}

// The first '"' or '\\' at or after `p` inside a checked string. `limit`
// is the checked text's terminating zero: sixteen bytes at a time while they
// lie within the text, then byte by byte up to the closing quote, which a
// checked string always has.
const char* nextQuoteOrEscape(const char* p, const char* limit)
{
    while (limit - p >= 16) {
        const unsigned mask = blocks::quotesOrEscapes(blocks::load(p));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 16;
    }
    while (*p != '"' && *p != '\\') {
        ++p;
    }
    return p;
}

// Past the closing quote of the checked string that starts at `p` (its
// opening quote).
const char* skipString(const char* p, const char* limit)
{
    ++p;
    for (;;) {
        // A block whose escapes are all one backslash and the character
        // after it (a text's line breaks and quotes) is stepped over whole:
        // its quotes after a backslash are escaped, the first other one
        // closes the string. A \u's digits are no quotes.
        if (limit - p >= 16) {
            const blocks::Block bytes = blocks::load(p);
            const unsigned quotes = blocks::equal(bytes, '"');
            const unsigned escapes = blocks::equal(bytes, '\\');
            if ((escapes & ((escapes << 1) | 0x8000u)) == 0) {
                const unsigned closing = quotes & ~(escapes << 1);
                if (closing != 0) {
                    return p + __builtin_ctz(closing) + 1;
                }
                p += 16;
                continue;
            }
        }
        // Otherwise one escape at a time.
        p = nextQuoteOrEscape(p, limit);
        if (*p == '"') {
            return p + 1;
        }
        p += 2; // the escape and the character after it
    }
}

const char* skipValue(const char* p, const TextIndex& index)
{
    const char* const limit = index.limit;
    switch (*p) {
    case '"':
        return skipString(p, limit);
    case '{':
    case '[': {
        if (const char* end = index.containerEnd(p)) {
            return end;
        }
        int depth = 0;
        for (;;) {
            const char c = *p;
            if (c == '"') {
                p = skipString(p, limit);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    return p + 1;
                }
            }
            ++p;
        }
    }
    default:
        // A number or a literal ends at the first byte that cannot be part of it.
        while (*p != ',' && *p != '}' && *p != ']' && !isSpace(*p) && *p != '\0') {
            ++p;
        }
        return p;
    }
}

// ---- the check ---------------------------------------------------------------

// How many of the sixteen bytes at `p`, which starts with a byte at or above
// 0x80, are whole well-formed UTF-8 sequences and plain string characters
// (no quote, backslash or control character), up to the first quote,
// backslash or control character or to the last sequence that the block
// ends in the middle of. Well-formed: shortest form, no surrogates, nothing
// past U+10FFFF. 0 when anything in the block is in doubt: the check then
// takes the first sequence byte by byte, which names what is wrong and where.
// A byte's class is told by comparing it as a signed number, which SSE2
// compares in one step.
int wellFormedUtf8Prefix(const char* p)
{
    const blocks::Block bytes = blocks::load(p);
    const auto below = [&bytes](int value) { return blocks::below(bytes, value); };
    const auto above = [&bytes](int value) { return blocks::above(bytes, value); };
    const auto equal = [&bytes](int value) { return blocks::equal(bytes, value); };
    // As signed bytes: 0x80..0xBF are -128..-65, 0xC2..0xDF -62..-33,
    // 0xE0..0xEF -32..-17, 0xF0..0xF4 -16..-12; ASCII is 0..127.
    const unsigned high = blocks::high(bytes);
    const unsigned continuation = below(-64);
    const unsigned lead2 = above(-63) & below(-32);
    const unsigned lead3 = above(-33) & below(-16);
    const unsigned lead4 = above(-17) & below(-11);
    const unsigned stop = equal('"') | equal('\\') | (below(0x20) & ~high);
    // Bytes up to the first stop; when there is none, up to the first
    // sequence that does not end inside the block.
    unsigned size = stop != 0 ? unsigned(__builtin_ctz(stop)) : 16;
    if (stop == 0) {
        const unsigned cut = (lead2 & 0x8000u) | (lead3 & 0xC000u) | (lead4 & 0xE000u);
        if (cut != 0) {
            size = unsigned(__builtin_ctz(cut));
        }
    }
    const unsigned inside = (1u << size) - 1;
    const unsigned leads2 = lead2 & inside, leads3 = lead3 & inside, leads4 = lead4 & inside;
    // Where continuation bytes must stand, and nowhere else: a sequence
    // that runs past the bytes taken expects one where none is counted.
    const unsigned expected = ((leads2 | leads3 | leads4) << 1) | ((leads3 | leads4) << 2) | (leads4 << 3);
    // The second byte's range after E0 (A0..BF), ED (80..9F), F0 (90..BF) and F4 (80..8F).
    const unsigned below0xA0 = below(-96);
    const unsigned below0x90 = below(-112);
    const unsigned narrowed = ((equal(0xE0) & inside) << 1 & below0xA0) | ((equal(0xED) & inside) << 1 & ~below0xA0)
                              | ((equal(0xF0) & inside) << 1 & below0x90) | ((equal(0xF4) & inside) << 1 & ~below0x90);
    const unsigned malformed = (high & ~(continuation | lead2 | lead3 | lead4)) & inside;
    if (size == 0 || expected != (continuation & inside) || malformed != 0 || narrowed != 0) {
        return 0;
    }
    return int(size);
}


class Checker {
public:
    // Notes every container's extent in `index`, unless it is null.
    Checker(const char* begin, const char* end, TextIndex* index) : begin_(begin), p_(begin), end_(end), index_(index) {}

    const char* run()
    {
        // Qt's reader skips a byte order mark, and so does this one.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
            p_ += 3;
        }
        space();
        if (p_ == end_ || (*p_ != '{' && *p_ != '[')) {
            fail("no object or array");
        }
        const char* root = p_;
        value();
        space();
        if (p_ != end_) {
            fail("garbage at the end of the document");
        }
        return root;
    }

private:
    [[noreturn]] void fail(const char* what) const
    {
        throw DecodingError(QString(), QStringLiteral("not JSON (%1 at offset %2)").arg(QLatin1String(what)).arg(p_ - begin_));
    }

    void space()
    {
        while (p_ < end_ && isSpace(*p_)) {
            ++p_;
        }
    }

    void expect(char c, const char* what)
    {
        space();
        if (p_ == end_ || *p_ != c) {
            fail(what);
        }
        ++p_;
    }

    // Values nest through an explicit stack of open containers, so that
    // deep text cannot exhaust the thread's stack.
    void value()
    {
        std::string open;
        for (;;) {
            space();
            if (p_ == end_) {
                fail("unexpected end");
            }
            // One value at p_.
            const char c = *p_;
            if (c == '{' || c == '[') {
                if (int(open.size()) >= kMaxDepth) {
                    fail("too deeply nested");
                }
                open.push_back(c);
                opened();
                ++p_;
                space();
                if (p_ < end_ && *p_ == (c == '{' ? '}' : ']')) {
                    closed();
                    ++p_;
                    open.pop_back();
                } else {
                    if (c == '{') {
                        member();
                    }
                    continue;
                }
            } else if (c == '"') {
                string();
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                number();
            } else if (!literal("true") && !literal("false") && !literal("null")) {
                fail("illegal value");
            }
            // After a value: the next member or element, or the end of its containers.
            for (;;) {
                if (open.empty()) {
                    return;
                }
                space();
                if (p_ == end_) {
                    fail("unexpected end");
                }
                if (*p_ == ',') {
                    ++p_;
                    if (open.back() == '{') {
                        space();
                        member();
                    }
                    break;
                }
                if (*p_ != (open.back() == '{' ? '}' : ']')) {
                    fail(open.back() == '{' ? "missing comma or closing brace" : "missing comma or closing bracket");
                }
                closed();
                ++p_;
                open.pop_back();
            }
        }
    }

    // The container opening at p_.
    void opened()
    {
        if (index_) {
            openIndices_.push_back(quint32(index_->opens.size()));
            index_->opens.push_back(quint32(p_ - begin_));
            index_->closes.push_back(0);
        }
    }

    // The innermost open container closing at p_.
    void closed()
    {
        if (index_) {
            index_->closes[openIndices_.back()] = quint32(p_ - begin_);
            openIndices_.pop_back();
        }
    }

    // A member's key and colon; its value follows.
    void member()
    {
        if (p_ == end_ || *p_ != '"') {
            fail("missing member name");
        }
        string();
        expect(':', "missing colon after a member name");
    }

    bool literal(const char* word)
    {
        const auto size = qsizetype(std::strlen(word));
        if (end_ - p_ >= size && std::memcmp(p_, word, size_t(size)) == 0) {
            p_ += size;
            return true;
        }
        return false;
    }

    void digits()
    {
        if (p_ == end_ || *p_ < '0' || *p_ > '9') {
            fail("illegal number");
        }
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            ++p_;
        }
    }

    void number()
    {
        const char* start = p_;
        bool whole = true;
        if (*p_ == '-') {
            ++p_;
        }
        if (p_ < end_ && *p_ == '0') {
            ++p_;
        } else {
            digits();
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            digits();
            whole = false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            digits();
            whole = false;
        }
        // A number that no double can hold, too large or too small, is
        // refused as Qt's reader refuses it.
        qint64 integer = 0;
        if (whole && std::from_chars(start, p_, integer).ec == std::errc()) {
            return;
        }
        double value = 0;
        if (std::from_chars(start, p_, value).ec == std::errc::result_out_of_range) {
            p_ = start;
            fail("number out of range");
        }
    }

    void string()
    {
        // Walked through a local pointer, kept in a register: the member is
        // set again only where a step below reads it.
        const char* p = p_ + 1; // past the opening quote
        for (;;) {
            // Plain ASCII runs sixteen bytes at a time.
            while (end_ - p >= 16) {
                // A store's text is read once, front to back, from memory
                // that is seldom in the cache: the bytes a little further on
                // are asked for while these are checked.
                blocks::prefetch(p + std::min<std::ptrdiff_t>(kCheckAhead, end_ - p));
                const unsigned mask = blocks::endPlainAscii(blocks::load(p));
                if (mask != 0) {
                    p += __builtin_ctz(mask);
                    break;
                }
                p += 16;
            }
            if (p == end_) {
                p_ = p;
                fail("unterminated string");
            }
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                p_ = p + 1;
                return;
            }
            if (c == '\\') {
                p_ = p;
                escape();
                p = p_;
            } else if (c < 0x20) {
                throw DecodingError(QString(), QStringLiteral("unescaped control character in a string"));
            } else if (c >= 0x80) {
                // Text with a letter beyond ASCII every few words takes its
                // sequences a block at a time.
                const int run = end_ - p >= 16 ? wellFormedUtf8Prefix(p) : 0;
                if (run > 0) {
                    p += run;
                    continue;
                }
                p_ = p;
                utf8(c);
                p = p_;
            } else {
                ++p;
            }
        }
    }

    void escape()
    {
        ++p_;
        if (p_ == end_) {
            fail("unterminated string");
        }
        switch (*p_) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++p_;
            return;
        case 'u':
            ++p_;
            for (int i = 0; i < 4; ++i) {
                if (p_ == end_ || !isHexDigit(*p_)) {
                    fail("illegal escape sequence");
                }
                ++p_;
            }
            return;
        default:
            fail("illegal escape sequence");
        }
    }

    // One UTF-8 sequence, shortest form, no surrogates, nothing past U+10FFFF.
    void utf8(unsigned char lead)
    {
        int more = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, code = lead & 0x07, least = 0x10000;
        } else {
            fail("illegal UTF-8 in a string");
        }
        ++p_;
        for (int i = 0; i < more; ++i) {
            if (p_ == end_ || (static_cast<unsigned char>(*p_) & 0xC0) != 0x80) {
                fail("illegal UTF-8 in a string");
            }
            code = (code << 6) | (static_cast<unsigned char>(*p_) & 0x3F);
            ++p_;
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            fail("illegal UTF-8 in a string");
        }
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    TextIndex* index_;
    std::vector<quint32> openIndices_;
};

// Decodes the checked string at `p` (its opening quote) as UTF-16 into `out`.
// A string has no more UTF-16 units than bytes, so `out` is sized once and
// written through a pointer.
void decodeString(const char* p, const char* limit, std::u16string& out)
{
    const char* close = skipString(p, limit) - 1;
    out.resize(std::size_t(close - p - 1));
    char16_t* w = out.data();
    ++p;
    while (p < close) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80 && c != '\\') {
            *w++ = char16_t(c);
            ++p;
            continue;
        }
        if (c == '\\') {
            const char e = p[1];
            p += 2;
            if (e == 'u') {
                *w++ = escapedUnit(p);
                p += 4;
            } else {
                *w++ = char16_t(shortEscape(e));
            }
            continue;
        }
        // A checked sequence of two to four bytes.
        char32_t code;
        int more;
        if (c < 0xE0) {
            code = c & 0x1F, more = 1;
        } else if (c < 0xF0) {
            code = c & 0x0F, more = 2;
        } else {
            code = c & 0x07, more = 3;
        }
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            code = (code << 6) | (static_cast<unsigned char>(*p) & 0x3F);
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            *w++ = char16_t(0xD800 + (code >> 10));
            *w++ = char16_t(0xDC00 + (code & 0x3FF));
        } else {
            *w++ = char16_t(code);
        }
    }
    out.resize(std::size_t(w - out.data()));
}

// The text of the checked string that starts at `p` (its opening quote) and
// ends at `close` (its closing one) as UTF-8, escapes decoded, into `out`,
// which has room for it: no escape is shorter than what it stands for. Half
// a surrogate pair becomes "?", as QString::toUtf8() makes of it; raw bytes
// are checked UTF-8 already and copied a run at a time.
qsizetype decodeStringUtf8(const char* p, const char* close, const char* limit, char* out)
{
    char* w = out;
    const auto put = [&w](char32_t code) {
        if (code < 0x80) {
            *w++ = char(code);
        } else if (code < 0x800) {
            *w++ = char(0xC0 | (code >> 6));
            *w++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *w++ = char(0xE0 | (code >> 12));
            *w++ = char(0x80 | ((code >> 6) & 0x3F));
            *w++ = char(0x80 | (code & 0x3F));
        } else {
            *w++ = char(0xF0 | (code >> 18));
            *w++ = char(0x80 | ((code >> 12) & 0x3F));
            *w++ = char(0x80 | ((code >> 6) & 0x3F));
            *w++ = char(0x80 | (code & 0x3F));
        }
    };
    ++p;
    while (p < close) {
        // Inside the string the only quote is the closing one.
        const char* run = p;
        p = nextQuoteOrEscape(p, limit);
        std::memcpy(w, run, std::size_t(p - run));
        w += p - run;
        if (p == close)
            break;
        const char e = p[1];
        p += 2;
        if (e != 'u') {
            *w++ = shortEscape(e);
            continue;
        }
        const char16_t first = escapedUnit(p);
        p += 4;
        if (QChar::isHighSurrogate(first) && close - p >= 6 && p[0] == '\\' && p[1] == 'u'
            && QChar::isLowSurrogate(escapedUnit(p + 2))) {
            put(QChar::surrogateToUcs4(first, escapedUnit(p + 2)));
            p += 6;
        } else if (QChar::isSurrogate(first)) {
            *w++ = '?';
        } else {
            put(first);
        }
    }
    return w - out;
}

// The bytes between the quotes of the checked string at `p` when they are
// exactly `size`. Where its end is known they may hold an escape: every
// caller reads them as a shape of text that no backslash fits, and reads a
// string that does not fit it the general way.
const char* stringBytesOfSize(const TextValue& v, qsizetype size)
{
    const char* p = v.begin();
    if (v.knownEnd()) {
        return v.knownEnd() - p == size + 2 ? p + 1 : nullptr;
    }
    for (qsizetype i = 1; i <= size; ++i) {
        if (p[i] == '"' || p[i] == '\\') {
            return nullptr;
        }
    }
    return p[size + 1] == '"' ? p + 1 : nullptr;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ" of the years 1 to 9999, as every store file writes
// its dates, straight from its bytes; anything else is null and is read the
// general way, which accepts the same moments.
std::optional<QDateTime> wholeSecondUtcFromAscii(const char* t)
{
    static constexpr char shape[] = "dddd-dd-ddTdd:dd:ddZ";
    int n[20];
    for (int i = 0; i < 20; ++i) {
        if (shape[i] == 'd') {
            if (t[i] < '0' || t[i] > '9') {
                return std::nullopt;
            }
            n[i] = t[i] - '0';
        } else if (t[i] != shape[i]) {
            return std::nullopt;
        }
    }
    const int year = n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3];
    const int month = n[5] * 10 + n[6];
    const int day = n[8] * 10 + n[9];
    const int hour = n[11] * 10 + n[12];
    const int minute = n[14] * 10 + n[15];
    const int second = n[17] * 10 + n[18];
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)
        || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const qint64 seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC);
}

} // namespace

QString PathLink::text(const PathLink* link)
{
    if (!link) {
        return QString();
    }
    const QString parent = text(link->parent);
    return link->key ? childPath(parent, *link->key) : indexPath(parent, link->index);
}

// The walks after the check stop at a terminating zero.
CheckedText::CheckedText(const QByteArray& bytes)
{
    if (bytes.isNull()) {
        terminated_ = QByteArray(""); // a null array has no storage to end in a zero
        check(terminated_);
        return;
    }
    check(bytes);
}

CheckedText::CheckedText(QByteArrayView bytes) : terminated_(bytes.data(), bytes.size())
{
    check(terminated_);
}

void CheckedText::check(QByteArrayView terminated)
{
    index_.base = terminated.data();
    index_.limit = terminated.data() + terminated.size();
    // Offsets are kept in 32 bits; larger text is walked instead.
    const bool indexed = terminated.size() < qsizetype(std::numeric_limits<quint32>::max());
    root_ = Checker(terminated.data(), index_.limit, indexed ? &index_ : nullptr).run();
    if (!indexed) {
        return;
    }
    const std::size_t buckets = std::size_t(terminated.size() >> TextIndex::kBucketShift) + 1;
    index_.buckets.resize(buckets);
    std::size_t next = 0;
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
        const quint64 start = quint64(bucket) << TextIndex::kBucketShift;
        while (next < index_.opens.size() && index_.opens[next] < start) {
            ++next;
        }
        index_.buckets[bucket] = quint32(next);
    }
}

QString TextValue::string() const
{
    // Most strings are plain ASCII: copied in one go.
    const char* stop = nextQuoteOrEscape(at_ + 1, index_->limit);
    // Qt's UTF-8 decoder drops U+FEFF at the start as a byte order mark; in
    // a JSON string it is text the user wrote, so such a string takes the
    // walk below, which keeps every one of them.
    const bool startsWithMark = stop - at_ > 3 && std::memcmp(at_ + 1, "\xEF\xBB\xBF", 3) == 0;
    if (*stop == '"' && !startsWithMark) {
        bool ascii = true;
        for (const char* p = at_ + 1; p < stop; ++p) {
            if (static_cast<unsigned char>(*p) >= 0x80) {
                ascii = false;
                break;
            }
        }
        const qsizetype size = stop - at_ - 1;
        if (ascii) {
            if (size > 0 && size <= SharedShortStrings::longest && SharedShortStrings::active()) {
                char16_t widened[SharedShortStrings::longest];
                std::copy(at_ + 1, stop, widened);
                return SharedShortStrings::share(QStringView(widened, size));
            }
            return QString::fromLatin1(at_ + 1, size);
        }
        return SharedShortStrings::share(QString::fromUtf8(at_ + 1, size));
    }
    thread_local std::u16string scratch;
    decodeString(at_, index_->limit, scratch);
    if (!scratch.empty() && qsizetype(scratch.size()) <= SharedShortStrings::longest && SharedShortStrings::active())
        return SharedShortStrings::share(QStringView(scratch.data(), qsizetype(scratch.size())));
    QString text(reinterpret_cast<const QChar*>(scratch.data()), qsizetype(scratch.size()));
    if (scratch.capacity() > 4096) {
        std::u16string().swap(scratch); // a huge string does not stay behind
    }
    return text;
}

QStringView TextValue::stringInto(std::u16string& scratch) const
{
    decodeString(at_, index_->limit, scratch);
    return QStringView(scratch.data(), qsizetype(scratch.size()));
}

std::optional<std::string_view> TextValue::plainUtf8() const
{
    const char* stop = nextQuoteOrEscape(at_ + 1, index_->limit);
    if (*stop != '"') {
        return std::nullopt;
    }
    return std::string_view(at_ + 1, std::size_t(stop - at_ - 1));
}

QByteArray TextValue::utf8() const
{
    const char* close = nullptr;
    if (end_) {
        // Its end is known: one walk decodes it, whatever it holds.
        close = end_ - 1;
    } else {
        const char* stop = nextQuoteOrEscape(at_ + 1, index_->limit);
        if (*stop == '"') {
            return QByteArray(at_ + 1, stop - at_ - 1); // checked UTF-8 already
        }
        close = skipString(at_, index_->limit) - 1;
    }
    // Decoded straight into UTF-8, in a block of the escaped text's size
    // that is then cut to the decoded size where it stands.
    QByteArray text(close - at_ - 1, Qt::Uninitialized);
    const qsizetype size = decodeStringUtf8(at_, close, index_->limit, text.data());
    if (size != text.size()) {
        text.truncate(size);
        text.squeeze();
    }
    return text;
}

std::optional<qint64> TextValue::exactInteger() const
{
    const char* stop = end();
    for (const char* p = at_; p < stop; ++p) {
        if (*p == '.' || *p == 'e' || *p == 'E') {
            return std::nullopt;
        }
    }
    qint64 value = 0;
    const auto [rest, error] = std::from_chars(at_, stop, value);
    if (error != std::errc() || rest != stop) {
        return std::nullopt; // beyond 64 bits: read as a double, as Qt does
    }
    return value;
}

double TextValue::number() const
{
    if (const auto integer = exactInteger()) {
        return double(*integer);
    }
    double value = 0;
    const char* stop = end();
    (void)std::from_chars(at_, stop, value); // in range: the check made sure of it
    return value;
}

const char* TextValue::end() const { return end_ ? end_ : skipValue(at_, *index_); }

const char* TextValue::firstElement() const
{
    const char* p = skipSpace(at_ + 1);
    return *p == ']' ? nullptr : p;
}

const char* TextValue::nextElement(const char* element) const
{
    const char* p = skipSpace(skipValue(element, *index_));
    return *p == ',' ? skipSpace(p + 1) : nullptr;
}

qsizetype TextValue::arraySize() const
{
    qsizetype count = 0;
    for (const char* p = firstElement(); p; p = nextElement(p)) {
        ++count;
    }
    return count;
}

namespace {

// Past the closing quote of the checked key that opens at `p`; `plain`:
// ASCII without escapes, so that its bytes are the key. A key that ends
// within sixteen bytes is judged from one load of them.
const char* scanKey(const char* p, const char* limit, bool& plain)
{
    if (limit - (p + 1) >= 16) {
        const blocks::Block bytes = blocks::load(p + 1);
        const unsigned quotes = blocks::equal(bytes, '"');
        const unsigned escapes = blocks::equal(bytes, '\\');
        if (quotes != 0) {
            const int close = __builtin_ctz(quotes);
            const unsigned before = (1u << close) - 1;
            if ((escapes & before) == 0) {
                plain = (blocks::high(bytes) & before) == 0;
                return p + 1 + close + 1;
            }
        }
    }
    const char* keyEnd = skipString(p, limit);
    // A key too long for its size field is compared as decoded text.
    plain = keyEnd - p - 2 <= std::numeric_limits<qint32>::max();
    for (const char* k = p + 1; plain && k < keyEnd - 1; ++k) {
        if (*k == '\\' || static_cast<unsigned char>(*k) >= 0x80) {
            plain = false;
        }
    }
    return keyEnd;
}

} // namespace

ObjectReader::ObjectReader(const TextValue& value) : context_(value.context()), text_(value)
{
    if (!value.isObject()) {
        failType(value.path(), "an object");
    }
    std::memset(slotHeads_, kNoMember, sizeof slotHeads_);
    const char* p = skipSpace(value.begin() + 1);
    while (*p == '"') {
        bool plain = false;
        const char* keyEnd = scanKey(p, value.limit(), plain);
        const qsizetype keySize = keyEnd - p - 2;
        Member member{p + 1, qint32(keySize), plain, kAnyKey, nullptr, nullptr};
        if (member.plainKey) {
            member.tag = keyTag(member.key, keySize);
        }
        p = skipSpace(skipSpace(keyEnd) + 1); // past the colon
        member.value = p;
        // Kept, so that reading the value does not look for its end again.
        member.valueEnd = skipValue(p, *value.index());
        addMember(member);
        p = skipSpace(member.valueEnd);
        if (*p == ',') {
            p = skipSpace(p + 1);
        }
    }
}

namespace {

// Keys are short: compared here rather than through a library call.
bool sameAsciiKey(const char* ascii, const char16_t* key, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (char16_t(static_cast<unsigned char>(ascii[i])) != key[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

const ObjectReader::Member* ObjectReader::findMember(const QString& key) const
{
    const auto* const keyText = reinterpret_cast<const char16_t*>(key.constData());
    const quint32 tag = keyTag(keyText, key.size());
    if (chained_) {
        for (quint8 i = slotHeads_[slotOf(tag)]; i != kNoMember; i = slotNext_[i]) {
            const Member& member = inlineMembers_[i];
            if (member.tag == tag && member.keySize == key.size() && sameAsciiKey(member.key, keyText, member.keySize)) {
                return &member;
            }
        }
        return nullptr;
    }
    for (qsizetype i = memberCount_ - 1; i >= 0; --i) {
        const Member& member = memberAt(i);
        if (member.tag == tag) {
            if (member.keySize == key.size() && sameAsciiKey(member.key, keyText, member.keySize)) {
                return &member;
            }
        } else if (!member.plainKey) {
            std::u16string scratch;
            if (TextValue(member.key - 1, text_->index(), nullptr, context_).stringInto(scratch) == key) {
                return &member;
            }
        }
    }
    return nullptr;
}

// ---- the codecs' readers -------------------------------------------------------

QString Codec<QString>::read(const TextValue& v)
{
    if (!v.isString()) {
        failType(v.path(), "a string");
    }
    return v.string();
}

Utf8Text Codec<Utf8Text>::read(const TextValue& v)
{
    if (!v.isString()) {
        failType(v.path(), "a string");
    }
    return Utf8Text::fromValidUtf8(v.utf8());
}

bool Codec<bool>::read(const TextValue& v)
{
    if (!v.isBool()) {
        failType(v.path(), "a boolean");
    }
    return v.boolean();
}

double Codec<double>::read(const TextValue& v)
{
    if (!v.isNumber()) {
        failType(v.path(), "a number");
    }
    return v.number();
}

qint64 readInteger(const TextValue& v, qint64 min, qint64 max)
{
    if (!v.isNumber()) {
        failType(v.path(), "a whole number");
    }
    qint64 value = 0;
    if (const auto integer = v.exactInteger()) {
        value = *integer;
    } else {
        const double d = v.number();
        // 2^63 is exactly representable; anything at or past it does not fit.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            failType(v.path(), "a whole number");
        }
        value = qint64(d);
    }
    if (value < min || value > max) {
        throw DecodingError(v.path(), QStringLiteral("number out of range"));
    }
    return value;
}

QUuid Codec<QUuid>::read(const TextValue& v)
{
    if (!v.isString()) {
        failType(v.path(), "a string");
    }
    if (const char* ascii = stringBytesOfSize(v, 36)) {
        if (auto id = uuidFromGroupedHex(ascii, HexDigits::eitherCase)) {
            return *id;
        }
    }
    std::u16string scratch;
    if (auto id = parseUuid(v.stringInto(scratch))) {
        return *id;
    }
    throw DecodingError(v.path(), QStringLiteral("not a UUID"));
}

Url Codec<Url>::read(const TextValue& v)
{
    if (!v.isString()) {
        failType(v.path(), "a string");
    }
    // Without escapes the bytes are the text: read as they stand.
    const char* stop = nextQuoteOrEscape(v.begin() + 1, v.limit());
    auto url = *stop == '"' ? Url::parseAscii(QByteArrayView(v.begin() + 1, stop - v.begin() - 1)) : Url::parse(v.string());
    if (url) {
        return *std::move(url);
    }
    throw DecodingError(v.path(), QStringLiteral("not a URL"));
}

QDateTime Codec<QDateTime>::read(const TextValue& v)
{
    if (!v.isString()) {
        failType(v.path(), "a string");
    }
    // Either style reads a whole second in UTC alike.
    if (const char* ascii = stringBytesOfSize(v, 20)) {
        if (auto date = wholeSecondUtcFromAscii(ascii)) {
            return *date;
        }
    }
    std::u16string scratch;
    const QStringView text = v.stringInto(scratch);
    const auto date = v.context().dates == DateStyle::WholeSecond ? dates::parseWholeSecond(text) : dates::parseWithFraction(text);
    if (!date) {
        throw DecodingError(v.path(), QStringLiteral("not a date"));
    }
    return *date;
}

} // namespace tt::json
