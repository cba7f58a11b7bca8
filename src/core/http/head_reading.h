#pragma once

// The reading of an HTTP/1.1 request head that both loopback servers share:
// the agent API's and the local backend's. One walk over the head's lines
// and one reading of the headers that frame the request (Content-Length,
// Transfer-Encoding, Expect, Connection); what each server makes of a head
// it cannot serve, and its limits, stay its own.
//
// The servers have always differed in how much they forgive, and their
// clients rely on it; the two readings are named here, side by side, so that
// a fix to one is made where the other is seen too.
//
// Works on bytes (QByteArrayView, nothing copied) and on decoded text
// (QString, for the agent API's heads that are not plain ASCII).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <limits>
#include <optional>
#include <string_view>

namespace tt::http {

enum class Reading {
    // The agent API's: lines end at CR LF; the request line needs a method
    // and a target (words split at spaces, empty ones skipped); a line
    // without a colon is passed over; a transfer coding is judged before a
    // length; every Content-Length must agree, a sign may stand before it,
    // and a number beyond 64 bits saturates; keep-alive follows the version
    // and the options of Connection.
    lenient,
    // The local backend's: lines end at LF and lose white space at both
    // ends; the request line is exactly three words one space apart, its
    // version HTTP/1.x and its target from the root; a header line without
    // a name before its colon spoils the head; the last Content-Length
    // counts and must be a plain number within 64 bits, and is judged before
    // any transfer coding; only a Connection that says "close" ends the
    // connection.
    strict,
};

// Why a head cannot be served; every case is known as soon as the head has
// arrived, since nothing the client sends later can mend it.
enum class HeadProblem {
    none,
    malformed,          // the request line or a header line cannot be read
    badLength,          // a Content-Length that is not a length, or two that differ
    chunked,            // "Transfer-Encoding: chunked"
    unsupportedCoding,  // any other transfer coding
};

inline constexpr char kHeadEnd[] = "\r\n\r\n";
inline constexpr qsizetype kHeadEndSize = 4;

// Finds the end of a head in a buffer that grows: each byte is searched at
// most once, so a client that trickles its head a byte at a time costs
// linear work.
class HeadEndFinder {
public:
    // The offset of the CR LF CR LF in `buffer`, or -1 while there is none.
    qsizetype find(QByteArrayView buffer);
    void reset() { searchedUpTo_ = 0; }

private:
    qsizetype searchedUpTo_ = 0;
};

// The three words of a request line; `version` is empty when the lenient
// reading found only two.
template <typename Text>
struct RequestLine {
    Text method;
    Text target;
    Text version;
};

// What a head says about where its request ends and what becomes of the
// connection, with its method and target as they lie in the head.
template <typename Text>
struct HeadFraming {
    HeadProblem problem = HeadProblem::none;
    qint64 contentLength = 0;
    bool expectsContinue = false;
    bool keepAlive = false;
    Text method;
    Text target;
};

// ---- units of text ---------------------------------------------------------

inline char16_t unitAt(QByteArrayView text, qsizetype i) { return char16_t(uchar(text[i])); }
inline char16_t unitAt(QStringView text, qsizetype i) { return text[i].unicode(); }
inline char16_t unitAt(const QString& text, qsizetype i) { return text[i].unicode(); }

inline bool isTabOrSpace(char16_t c) { return c == u' ' || c == u'\t'; }
inline bool isAsciiSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

template <typename Text, typename Predicate>
Text trimmedBy(Text text, Predicate trims)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trims(unitAt(text, begin))) {
        ++begin;
    }
    while (end > begin && trims(unitAt(text, end - 1))) {
        --end;
    }
    return begin == 0 && end == text.size() ? text : text.sliced(begin, end - begin);
}

// Where an ASCII unit first stands from `from` on; -1 when nowhere. The
// library's own searches: the heads of most requests are walked this way.
inline qsizetype indexOfUnit(QByteArrayView text, char16_t unit, qsizetype from = 0) { return text.indexOf(char(unit), from); }
inline qsizetype indexOfUnit(QStringView text, char16_t unit, qsizetype from = 0) { return text.indexOf(QChar(unit), from); }
inline qsizetype indexOfUnit(const QString& text, char16_t unit, qsizetype from = 0) { return text.indexOf(QChar(unit), from); }

template <typename Text>
qsizetype lastIndexOfUnit(const Text& text, char16_t unit)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (unitAt(text, i) == unit) {
            return i;
        }
    }
    return -1;
}

inline char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// `text` equals `lower` once its ASCII letters are lower-cased.
template <typename Text>
bool equalsFolded(const Text& text, std::string_view lower)
{
    if (text.size() != qsizetype(lower.size())) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (asciiLower(unitAt(text, i)) != char16_t(uchar(lower[std::size_t(i)]))) {
            return false;
        }
    }
    return true;
}

// `text` holds `lower` anywhere, ASCII letters compared in either case.
template <typename Text>
bool containsFolded(const Text& text, std::string_view lower)
{
    const qsizetype size = qsizetype(lower.size());
    for (qsizetype at = 0; at + size <= text.size(); ++at) {
        if (equalsFolded(text.sliced(at, size), lower)) {
            return true;
        }
    }
    return false;
}

template <typename Text>
bool equalsExactly(const Text& text, std::string_view ascii)
{
    if (text.size() != qsizetype(ascii.size())) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (unitAt(text, i) != char16_t(uchar(ascii[std::size_t(i)]))) {
            return false;
        }
    }
    return true;
}

template <typename Text>
bool startsWithAscii(const Text& text, std::string_view start)
{
    return text.size() >= qsizetype(start.size()) && equalsExactly(text.first(qsizetype(start.size())), start);
}

// A comma-separated list names `option` (in any case), each item trimmed
// by `trims`.
template <typename Text, typename Predicate>
bool listNames(const Text& list, std::string_view option, Predicate trims)
{
    for (qsizetype start = 0;;) {
        const qsizetype comma = indexOfUnit(list, u',', start);
        const Text item = list.sliced(start, (comma < 0 ? list.size() : comma) - start);
        if (equalsFolded(trimmedBy(item, trims), option)) {
            return true;
        }
        if (comma < 0) {
            return false;
        }
        start = comma + 1;
    }
}

// ---- lengths ---------------------------------------------------------------

// The strict reading's length ends, as a C string's number does, at white
// space followed by a NUL (or nothing), or at a NUL, whatever follows it.
template <typename Text>
bool endsAsText(const Text& text, qsizetype pos)
{
    while (pos < text.size() && isAsciiSpace(unitAt(text, pos))) {
        ++pos;
    }
    return pos == text.size() || unitAt(text, pos) == u'\0';
}

// The decimal value of a Content-Length as `reading` takes it: the lenient
// reading allows "+" or "-" in front ("-0" is zero) and saturates a number
// beyond 64 bits, the strict one takes digits only (up to a NUL, see
// endsAsText) and refuses an overflow.
// Nothing for text that is no such length.
template <typename Text>
std::optional<qint64> readLength(const Text& text, Reading reading)
{
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (unitAt(text, pos) == u'+' || unitAt(text, pos) == u'-')) {
        if (reading == Reading::strict) {
            return std::nullopt;
        }
        negative = unitAt(text, pos) == u'-';
        ++pos;
    }
    if (pos == text.size()) {
        return std::nullopt;
    }
    qint64 value = 0;
    bool saturated = false;
    for (; pos < text.size(); ++pos) {
        const char16_t c = unitAt(text, pos);
        if (c < u'0' || c > u'9') {
            if (reading == Reading::strict && pos > 0 && endsAsText(text, pos)) {
                break;
            }
            return std::nullopt;
        }
        const int digit = c - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            saturated = true;
        } else if (!saturated) {
            value = value * 10 + digit;
        }
    }
    if (saturated) {
        if (reading == Reading::strict) {
            return std::nullopt;
        }
        value = std::numeric_limits<qint64>::max();
    }
    if (negative && value != 0) {
        return std::nullopt;
    }
    return value;
}

// ---- the walk --------------------------------------------------------------

// Walks a head (the bytes or text before CR LF CR LF): reads its request
// line and hands every header line's name and value, trimmed by
// `trimsField` (the strict reading trims ASCII white space whatever is
// passed), to `onField(name, value)` in order. Nothing when the request line,
// or under the strict reading a header line, cannot be read.
template <typename Text, typename Predicate, typename OnField>
std::optional<RequestLine<Text>> walkHead(const Text& head, Reading reading, Predicate trimsField, OnField&& onField)
{
    RequestLine<Text> line;
    if (reading == Reading::lenient) {
        const auto nextLineEnd = [&head](qsizetype from) {
            for (qsizetype i = indexOfUnit(head, u'\r', from); i >= 0; i = indexOfUnit(head, u'\r', i + 1)) {
                if (i + 1 < head.size() && unitAt(head, i + 1) == u'\n') {
                    return i;
                }
            }
            return qsizetype(-1);
        };
        qsizetype lineEnd = nextLineEnd(0);
        const Text first = head.first(lineEnd < 0 ? head.size() : lineEnd);
        // The first three words, split at spaces only.
        Text words[3];
        int count = 0;
        for (qsizetype i = 0; i < first.size() && count < 3;) {
            if (unitAt(first, i) == u' ') {
                ++i;
                continue;
            }
            const qsizetype space = indexOfUnit(first, u' ', i);
            const qsizetype end = space < 0 ? first.size() : space;
            words[count++] = first.sliced(i, end - i);
            i = end;
        }
        if (count < 2) {
            return std::nullopt;
        }
        line = RequestLine<Text>{words[0], words[1], count > 2 ? words[2] : Text()};
        while (lineEnd >= 0) {
            const qsizetype start = lineEnd + 2;
            lineEnd = nextLineEnd(start);
            const Text field = head.sliced(start, (lineEnd < 0 ? head.size() : lineEnd) - start);
            const qsizetype colon = indexOfUnit(field, u':');
            if (colon < 0) {
                continue;
            }
            onField(trimmedBy(field.first(colon), trimsField), trimmedBy(field.sliced(colon + 1), trimsField));
        }
        return line;
    }
    qsizetype lineEnd = indexOfUnit(head, u'\n');
    const Text first = trimmedBy(head.first(lineEnd < 0 ? head.size() : lineEnd), isAsciiSpace);
    const qsizetype space = indexOfUnit(first, u' ');
    const qsizetype second = space < 0 ? -1 : indexOfUnit(first, u' ', space + 1);
    if (second < 0 || indexOfUnit(first, u' ', second + 1) >= 0) {
        return std::nullopt;
    }
    line = RequestLine<Text>{first.first(space), first.sliced(space + 1, second - space - 1), first.sliced(second + 1)};
    if (!startsWithAscii(line.version, "HTTP/1.") || !startsWithAscii(line.target, "/")) {
        return std::nullopt;
    }
    while (lineEnd >= 0) {
        const qsizetype start = lineEnd + 1;
        lineEnd = indexOfUnit(head, u'\n', start);
        const Text field = trimmedBy(head.sliced(start, (lineEnd < 0 ? head.size() : lineEnd) - start), isAsciiSpace);
        if (field.isEmpty()) {
            continue;
        }
        const qsizetype colon = indexOfUnit(field, u':');
        if (colon <= 0) {
            return std::nullopt;
        }
        onField(trimmedBy(field.first(colon), isAsciiSpace), trimmedBy(field.sliced(colon + 1), isAsciiSpace));
    }
    return line;
}

// Gathers, from a walk's fields, the headers that frame the request, and
// judges them. The names and values are compared with their ASCII letters
// lower-cased; a walk over decoded text lower-cases them first itself.
template <typename Text>
class FramingFields {
public:
    explicit FramingFields(Reading reading) : reading_(reading) {}

    void take(const Text& name, const Text& value)
    {
        if (equalsFolded(name, "content-length")) {
            conflictingLengths_ = conflictingLengths_ || (length_ && !sameText(*length_, value));
            length_ = value;
        } else if (equalsFolded(name, "transfer-encoding")) {
            codings_ = value;
        } else if (equalsFolded(name, "expect")) {
            expect_ = value;
        } else if (equalsFolded(name, "connection")) {
            connection_ = value;
        }
    }

    // `trimsCoding` trims the last transfer coding, `trimsOption` each
    // option of Connection (the lenient reading only).
    template <typename CodingTrim, typename OptionTrim>
    HeadFraming<Text> judge(const std::optional<RequestLine<Text>>& line, CodingTrim trimsCoding, OptionTrim trimsOption) const
    {
        HeadFraming<Text> framing;
        if (!line) {
            framing.problem = HeadProblem::malformed;
            return framing;
        }
        framing.method = line->method;
        framing.target = line->target;
        const auto length = length_ ? readLength(*length_, reading_) : std::optional<qint64>(0);
        if (reading_ == Reading::strict) {
            if (!length) {
                framing.problem = HeadProblem::malformed;
                return framing;
            }
            framing.contentLength = *length;
        }
        if (codings_) {
            // The last coding says how the body ends; only chunked has a way
            // for the client to try again (with a length instead).
            const qsizetype comma = lastIndexOfUnit(*codings_, u',');
            const Text last = trimmedBy(comma < 0 ? *codings_ : codings_->sliced(comma + 1), trimsCoding);
            framing.problem = equalsFolded(last, "chunked") ? HeadProblem::chunked : HeadProblem::unsupportedCoding;
            return framing;
        }
        if (!length || (reading_ == Reading::lenient && conflictingLengths_)) {
            framing.problem = HeadProblem::badLength;
            return framing;
        }
        framing.contentLength = *length;
        framing.expectsContinue = expect_ && equalsFolded(*expect_, "100-continue");
        if (reading_ == Reading::strict) {
            framing.keepAlive = !(connection_ && containsFolded(*connection_, "close"));
            return framing;
        }
        const Text& version = line->version;
        const bool olderThanOneOne = !startsWithAscii(version, "HTTP/") || equalsExactly(version, "HTTP/1.0")
                                     || startsWithAscii(version, "HTTP/0.");
        const Text connection = connection_ ? *connection_ : Text();
        framing.keepAlive = olderThanOneOne ? listNames(connection, "keep-alive", trimsOption)
                                            : !listNames(connection, "close", trimsOption);
        return framing;
    }

private:
    static bool sameText(const Text& a, const Text& b)
    {
        if (a.size() != b.size()) {
            return false;
        }
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (unitAt(a, i) != unitAt(b, i)) {
                return false;
            }
        }
        return true;
    }

    Reading reading_;
    std::optional<Text> length_;
    std::optional<Text> codings_;
    std::optional<Text> expect_;
    std::optional<Text> connection_;
    bool conflictingLengths_ = false;
};

// The framing of a head of bytes, read as `reading` reads it, without
// decoding or copying anything: a request that only needs its framing and
// route costs no allocation.
HeadFraming<QByteArrayView> frameHead(QByteArrayView head, Reading reading);

} // namespace tt::http
