/*
 * Reads JSON text into Qt values, decodes scalars from them and writes values back as text.
 * parse() gives the codecs a tree, and they throw DecodingError with the key path when a value
 * does not fit. Writing has two routes that share their escapes and key order: serialize()
 * recurses over a finished QJsonValue, while an Emitter writes typed values into its buffer and
 * ObjectWriter queues an object's members there until finish() sorts and writes them. While a
 * SharedShortStrings stands on the thread, repeated short strings and lists come back as copies of
 * the first one seen.
 */
#include "core/json/json.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/byte_blocks.h"

namespace tt::json {

QString DecodingError::errorDescription() const
{
    const QString where = keyPath_.isEmpty() ? QStringLiteral("the document") : keyPath_;
    // Both texts go in with one arg() call, so a "%2" inside a key path is not taken for a
    // placeholder.
    return QStringLiteral("Could not decode %1: %2.").arg(where, reason_);
}

// Each thread has its own pointer, so the tables are reached without a lock.
thread_local SharedShortStrings* SharedShortStrings::current_ = nullptr;

SharedShortStrings::SharedShortStrings() : outer_(current_)
{
    // The outermost instance on a thread becomes the pool. One made while another stands leaves
    // current_ alone, so nested decoding goes on sharing through the outer tables.
    if (!outer_)
        current_ = this;
}

SharedShortStrings::~SharedShortStrings()
{
    // A nested instance never became current_, so its end must not take the outer pool away.
    if (current_ == this)
        current_ = nullptr;
}

namespace {

// An empty slot holds what the table never keeps: a null string, an empty
// list.
bool vacant(const QString& string)
{
    return string.isNull();
}

bool vacant(const QStringList& list)
{
    return list.isEmpty();
}

// The slot of `key` in an open-addressed table, kept at most half full so
// that a probe soon meets an empty slot.
template <typename Value, typename Key>
Value* findSlot(std::vector<Value>& table, std::size_t& used, const Key& key)
{
    // Room is made before the search, as if the key were new: an empty table gets 64 slots, and
    // with 32 of them used the next search doubles it to 128. Growth moves every slot, so a
    // returned pointer holds only until the next search of the same table. The caller fills a
    // vacant slot and counts it in `used`.
    if ((used + 1) * 2 > table.size()) {
        std::vector<Value> old = std::exchange(table, std::vector<Value>(std::max<std::size_t>(64, table.size() * 2)));
        // Counted again from zero, so that the nested calls see a table with room and do not grow
        // it in their turn.
        used = 0;
        for (Value& value : old) {
            if (!vacant(value)) {
                *findSlot(table, used, value) = std::move(value);
                ++used;
            }
        }
    }
    // Sizes are doubled from 64, hence powers of two, and the mask both reduces the hash and wraps
    // the probe around. The loop ends because at least half of the slots are vacant.
    const std::size_t mask = table.size() - 1;
    for (std::size_t slot = qHash(key) & mask;; slot = (slot + 1) & mask) {
        Value& candidate = table[slot];
        if (vacant(candidate) || candidate == key)
            return &candidate;
    }
}

} // namespace

QString SharedShortStrings::share(QString text)
{
    SharedShortStrings* pool = current_;
    // An empty text must not reach the table, where a null string marks a vacant slot; without a
    // pool, or beyond `longest`, the text goes back as it came.
    if (!pool || text.isEmpty() || text.size() > longest)
        return text;
    QString* slot = findSlot(pool->slots_, pool->used_, text);
    if (slot->isNull()) {
        *slot = std::move(text);
        ++pool->used_;
    }
    return *slot;
}

QString SharedShortStrings::share(QStringView text)
{
    SharedShortStrings* pool = current_;
    if (!pool || text.isEmpty() || text.size() > longest)
        return text.toString();
    // Searched by the view itself, so a string is allocated only when the text is new to the pool.
    // That needs QString and QStringView to hash alike for equal text, as they do in Qt.
    QString* slot = findSlot(pool->slots_, pool->used_, text);
    if (slot->isNull()) {
        *slot = text.toString();
        ++pool->used_;
    }
    return *slot;
}

QStringList SharedShortStrings::shareList(QStringList list)
{
    // A record's few tags; a longer list is seldom repeated.
    constexpr qsizetype longestList = 8;
    SharedShortStrings* pool = current_;
    if (!pool || list.isEmpty() || list.size() > longestList)
        return list;
    // One long text keeps the whole list out of the table, so the pool does not hold on to large
    // strings through its lists.
    for (const QString& text : list) {
        if (text.size() > longest)
            return list;
    }
    QStringList* slot = findSlot(pool->lists_, pool->listsUsed_, list);
    if (slot->isEmpty()) {
        *slot = std::move(list);
        ++pool->listsUsed_;
    }
    return *slot;
}

QString childPath(const QString& parent, const QString& key)
{
    return parent.isEmpty() ? key : parent + u'.' + key;
}

QString indexPath(const QString& parent, qsizetype index)
{
    // Parent "items" and index 2 give "items[2]"; childPath() with "name" then makes it
    // "items[2].name".
    return parent + u'[' + QString::number(index) + u']';
}

void failType(const QString& path, const char* expected)
{
    throw DecodingError(path, QStringLiteral("expected %1").arg(QLatin1String(expected)));
}

QString Codec<QString>::decode(const QJsonValue& v, const QString& path, const Context&)
{
    if (!v.isString()) {
        failType(path, "a string");
    }
    return SharedShortStrings::share(v.toString());
}

bool Codec<bool>::decode(const QJsonValue& v, const QString& path, const Context&)
{
    if (!v.isBool()) {
        failType(path, "a boolean");
    }
    return v.toBool();
}

double Codec<double>::decode(const QJsonValue& v, const QString& path, const Context&)
{
    if (!v.isDouble()) {
        failType(path, "a number");
    }
    const QCborValue cbor = QCborValue::fromJsonValue(v);
    return cbor.isInteger() ? double(cbor.toInteger()) : cbor.toDouble();
}

qint64 decodeInteger(const QJsonValue& v, const QString& path, qint64 min, qint64 max)
{
    if (!v.isDouble()) {
        failType(path, "a whole number");
    }
    // isDouble() is true for whole and fractional numbers alike; the CBOR value tells them apart,
    // so that one held as an integer does not pass through a double here.
    const QCborValue cbor = QCborValue::fromJsonValue(v);
    qint64 value = 0;
    if (cbor.isInteger()) {
        value = cbor.toInteger();
    } else {
        // A number held as a double passes when nothing follows its point: 1000.0 gives 1000, 1.5
        // is refused. The test has to come before the cast, which is undefined for a value outside
        // qint64. The lower bound, -2^63, is itself a valid qint64; the upper one is not.
        const double d = cbor.toDouble();
        // 2^63 is exactly representable; anything at or past it does not fit.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            failType(path, "a whole number");
        }
        value = qint64(d);
    }
    // Both bounds belong to the range. With 0 and 255, the number 300 is reported as out of range,
    // and not as the wrong kind of value.
    if (value < min || value > max) {
        throw DecodingError(path, QStringLiteral("number out of range"));
    }
    return value;
}

QUuid Codec<QUuid>::decode(const QJsonValue& v, const QString& path, const Context& ctx)
{
    const QString text = Codec<QString>::decode(v, path, ctx);
    if (auto id = parseUuid(text)) {
        return *id;
    }
    throw DecodingError(path, QStringLiteral("not a UUID"));
}

Url Codec<Url>::decode(const QJsonValue& v, const QString& path, const Context& ctx)
{
    const QString text = Codec<QString>::decode(v, path, ctx);
    if (auto url = Url::parse(text)) {
        return *url;
    }
    throw DecodingError(path, QStringLiteral("not a URL"));
}

QDateTime Codec<QDateTime>::decode(const QJsonValue& v, const QString& path, const Context& ctx)
{
    const QString text = Codec<QString>::decode(v, path, ctx);
    // The context's style picks one parser, and a text that it refuses is not tried with the
    // other.
    const auto date = ctx.dates == DateStyle::WholeSecond ? dates::parseWholeSecond(text) : dates::parseWithFraction(text);
    if (!date) {
        throw DecodingError(path, QStringLiteral("not a date"));
    }
    return *date;
}

QJsonValue Codec<QDateTime>::encode(const QDateTime& v, const Context& ctx)
{
    return ctx.dates == DateStyle::WholeSecond ? dates::formatWholeSecond(v) : dates::formatWithMilliseconds(v);
}

ObjectReader::ObjectReader(const QJsonValue& value, QString path, Context context)
    : path_(std::move(path)), context_(context), objectBuilt_(true), pathBuilt_(true)
{
    // The value is at hand already, so object and path both count as built, and path() and
    // object() need not go back to text_.
    if (!value.isObject()) {
        failType(path_, "an object");
    }
    object_ = value.toObject();
}

bool ObjectReader::contains(const QString& key) const
{
    if (text_) {
        const Member* member = findMember(key);
        // In JSON a value that begins with 'n' can only be null, so one byte decides. Null counts
        // as absent here, as it does for the built object below.
        return member && *member->value != 'n';
    }
    const QJsonValue v = object_.value(key);
    return !v.isUndefined() && !v.isNull();
}

const QString& ObjectReader::path() const
{
    // Worked out at the first call and kept, so a reader whose path nobody asks for does not pay
    // for it.
    if (!pathBuilt_) {
        path_ = text_->path();
        pathBuilt_ = true;
    }
    return path_;
}

const QJsonObject& ObjectReader::object() const
{
    if (!objectBuilt_) {
        // Only callers that walk members by name of their own need this.
        const char* begin = text_->begin();
        // Parses the object's own stretch of the text through a copy of it, and keeps the result
        // for later calls.
        object_ = parse(QByteArray(begin, text_->end() - begin)).toObject();
        objectBuilt_ = true;
    }
    return object_;
}

namespace {

// Qt's reader takes control characters inside strings as they come; JSON
// allows them only escaped, and a document that breaks that rule is refused.
void refuseRawControlCharacters(const QByteArray& bytes)
{
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Taken as unsigned, so that the bytes of UTF-8 sequences, 0x80 and above, do not count as
        // control characters.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!inString) {
            inString = c == '"';
        } else if (c == '\\') {
            // Stepping over the next byte also keeps an escaped quote from ending the string, and
            // the second of two backslashes from starting an escape.
            ++i; // the escaped character is the reader's to judge
        } else if (c == '"') {
            inString = false;
        } else if (c < 0x20) {
            throw DecodingError(QString(), QStringLiteral("unescaped control character in a string"));
        }
    }
}

} // namespace

QJsonValue parse(const QByteArray& bytes)
{
    // Has to run as well as Qt's reader, which would let such strings through. The failures thrown
    // from here on carry an empty path, so their message speaks of the document as a whole.
    refuseRawControlCharacters(bytes);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw DecodingError(QString(), QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    }
    if (document.isObject()) {
        return document.object();
    }
    if (document.isArray()) {
        return document.array();
    }
    throw DecodingError(QString(), QStringLiteral("not JSON"));
}

namespace {

void writeString(QByteArray& out, const QString& s)
{
    out.append('"');
    const QByteArray utf8 = s.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0xF]);
            } else {
                out.append(char(c));
            }
        }
    }
    out.append('"');
}

void writeNumber(QByteArray& out, const QJsonValue& v)
{
    const QCborValue cbor = QCborValue::fromJsonValue(v);
    if (cbor.isInteger()) {
        out.append(QByteArray::number(cbor.toInteger()));
        return;
    }
    const double d = cbor.toDouble();
    // JSON has no NaN or infinity.
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    // Below 2^53 a whole double is written as plain digits, so 3.0 becomes 3 and 1e15 gets no
    // exponent. The bound also keeps the cast within qint64.
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
        out.append(QByteArray::number(qint64(d)));
        return;
    }
    // The shortest digits that read back as the same double: 0.1 stays 0.1.
    out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
}

void indent(QByteArray& out, int level)
{
    out.append('\n');
    out.append(QByteArray(level * 2, ' '));
}

void writeValue(QByteArray& out, const QJsonValue& v, Format format, int level)
{
    const bool pretty = format == Format::Pretty;
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(v.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        writeNumber(out, v);
        break;
    case QJsonValue::String:
        writeString(out, v.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray array = v.toArray();
        out.append('[');
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0) {
                out.append(',');
            }
            if (pretty) {
                indent(out, level + 1);
            }
            writeValue(out, array.at(i), format, level + 1);
        }
        // An empty array stays "[]" on one line, in the pretty format too.
        if (pretty && !array.isEmpty()) {
            indent(out, level);
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = v.toObject();
        QStringList keys = object.keys();
        // Ordered by QString's own comparison, the one keyOrder() uses, so that an object gets the
        // same member order from serialize() as from an Emitter.
        std::sort(keys.begin(), keys.end());
        out.append('{');
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i > 0) {
                out.append(',');
            }
            if (pretty) {
                indent(out, level + 1);
            }
            writeString(out, keys.at(i));
            out.append(pretty ? " : " : ":");
            writeValue(out, object.value(keys.at(i)), format, level + 1);
        }
        if (pretty && !keys.isEmpty()) {
            indent(out, level);
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

QByteArray serialize(const QJsonValue& value, Format format)
{
    QByteArray out;
    writeValue(out, value, format, 0);
    return out;
}

// ---- the emitter ------------------------------------------------------------

namespace {

// Civil date of a day count since 1970-01-01 in the proleptic Gregorian
// calendar (H. Hinnant's algorithm); Qt's calendar for every year from 1 on.
void civilFromDays(qint64 days, qint64& year, int& month, int& day)
{
    // Moves day zero to 1 March of year 0, so that a leap day is the last day of its year. Day 0
    // becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of the year,
    // shifted month 10, which comes out as 1 January 1970.
    days += 719468;
    // Division truncates toward zero; the subtraction makes it round down for negative counts, so
    // -1 falls into era -1 and dayOfEra stays within 0..146096.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

char* twoDigits(char* d, int value)
{
    // `value` must lie within 0..99; a larger one would give a character past '9'.
    d[0] = char('0' + value / 10);
    d[1] = char('0' + value % 10);
    return d + 2;
}

} // namespace

Emitter::Emitter(Format format, Context context, qsizetype sizeHint)
    : context_(context), pretty_(format == Format::Pretty)
{
    if (sizeHint > 0) {
        // The buffer's size is room, not content: used_ says how much has been written, and take()
        // cuts the rest off.
        buffer_.resize(sizeHint);
    }
}

Emitter::Emitter(Format format, Context context, Sink sink, qsizetype pieceSize)
    : sink_(std::move(sink)), pieceSize_(pieceSize), context_(context), pretty_(format == Format::Pretty)
{
    // Beyond a full piece there is spare room, so that after a flush one reservation of up to
    // pieceSize + 4096 bytes fits without a resize.
    buffer_.resize(pieceSize + 4096);
}

void Emitter::flush()
{
    // The sink gets a view of the buffer, which is overwritten from its start afterwards, so it
    // must use or copy the bytes before it returns. Without a sink nothing happens, and the bytes
    // wait for take().
    if (sink_ && used_ > 0) {
        sink_(QByteArrayView(buffer_.constData(), used_));
        used_ = 0;
    }
}

char* Emitter::grow(qsizetype size)
{
    // Judged by the room asked for, which may exceed what gets written. With a piece of 65536 and
    // 65000 bytes used, a string of 100 units asks for 602, and the 65000 go out first. The
    // pointer returned holds until the next grow(); the caller adds to used_ what it really wrote.
    if (sink_ && used_ > 0 && used_ + size > pieceSize_) {
        flush();
    }
    if (used_ + size > buffer_.size()) {
        // At least doubled, so that a long run of small writes does not copy the buffer each time.
        buffer_.resize(std::max(used_ + size, std::max<qsizetype>(buffer_.size() * 2, 4096)));
    }
    // The buffer is never shared while it is written (take() hands it over
    // whole), so the detach check of data() would only cost, once per piece
    // of every value.
    return const_cast<char*>(buffer_.constData()) + used_;
}

void Emitter::raw(const char* bytes, qsizetype size)
{
    // `bytes` must not point into this emitter's own buffer, since grow() may move or flush it.
    // finish() keeps to that by copying from the side emitter's buffer.
    char* const d = grow(size);
    if (size <= 8) {
        // Punctuation and indentation: a library call would cost more than
        // the bytes.
        for (qsizetype i = 0; i < size; ++i) {
            d[i] = bytes[i];
        }
    } else {
        std::memcpy(d, bytes, size_t(size));
    }
    used_ += size;
}

void Emitter::newline()
{
    if (!pretty_) {
        return;
    }
    const qsizetype spaces = qsizetype(level_) * 2;
    char* const d = grow(spaces + 1);
    d[0] = '\n';
    std::memset(d + 1, ' ', size_t(spaces));
    used_ += spaces + 1;
}

namespace {

// The escapes of writeString(): JSON's own short forms, \u00XX for other
// control characters, everything else as it is.
inline char* escapeAscii(char* d, unsigned char c)
{
    switch (c) {
    case '"': *d++ = '\\'; *d++ = '"'; break;
    case '\\': *d++ = '\\'; *d++ = '\\'; break;
    case '\b': *d++ = '\\'; *d++ = 'b'; break;
    case '\f': *d++ = '\\'; *d++ = 'f'; break;
    case '\n': *d++ = '\\'; *d++ = 'n'; break;
    case '\r': *d++ = '\\'; *d++ = 'r'; break;
    case '\t': *d++ = '\\'; *d++ = 't'; break;
    default: {
        static const char hex[] = "0123456789abcdef";
        *d++ = '\\';
        *d++ = 'u';
        *d++ = '0';
        *d++ = '0';
        *d++ = hex[c >> 4];
        *d++ = hex[c & 0xF];
    }
    }
    return d;
}

inline bool plainAscii(unsigned c)
{
    // 0x7F counts as plain: JSON asks for escapes below 0x20, and for the quote and the backslash.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

} // namespace

void Emitter::string(QStringView text)
{
    const qsizetype n = text.size();
    // Six bytes a unit cover the longest escape, and two more the quotes. UTF-8 needs less: three
    // bytes for a single unit, four for a surrogate pair. While eight units remain there are at
    // least 48 bytes left, so the eight-byte stores below stay inside.
    char* const start = grow(n * 6 + 2);
    char* d = start;
    *d++ = '"';
    const char16_t* p = text.utf16();
    const char16_t* const end = p + n;
    while (p < end) {
        // Eight units at a time while they need no escape and are ASCII.
        // Written eight at a time even when only the first are plain: the
        // room was reserved above and what follows overwrites the rest.
        while (end - p >= 8) {
            const int plain = blocks::copyPlainAscii(p, d);
            d += plain;
            p += plain;
            // The unit that stopped the run is handled singly below, after which the outer loop
            // tries blocks again.
            if (plain < 8) {
                break;
            }
        }
        // The blocks may have used up the text, as with a plain one of 16 units; reading *p would
        // then go past its end.
        if (p == end) {
            break;
        }
        const char16_t c = *p++;
        if (plainAscii(c)) {
            *d++ = char(c);
        } else if (c < 0x80) {
            d = escapeAscii(d, static_cast<unsigned char>(c));
        } else if (c < 0x800) {
            *d++ = char(0xC0 | (c >> 6));
            *d++ = char(0x80 | (c & 0x3F));
        } else if (!QChar::isSurrogate(c)) {
            *d++ = char(0xE0 | (c >> 12));
            *d++ = char(0x80 | ((c >> 6) & 0x3F));
            *d++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            // The pair D83D DE00 is U+1F600 and comes out as F0 9F 98 80.
            const char32_t u = QChar::surrogateToUcs4(c, *p++);
            *d++ = char(0xF0 | (u >> 18));
            *d++ = char(0x80 | ((u >> 12) & 0x3F));
            *d++ = char(0x80 | ((u >> 6) & 0x3F));
            *d++ = char(0x80 | (u & 0x3F));
        } else {
            // What QString::toUtf8() makes of half a surrogate pair.
            *d++ = '?';
        }
    }
    *d++ = '"';
    used_ += d - start;
}

void Emitter::utf8String(std::string_view text)
{
    // Expects valid UTF-8, since bytes of 0x80 and above are copied without a look.
    char* const start = grow(qsizetype(text.size()) * 6 + 2);
    char* d = start;
    *d++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        // Sixteen bytes at a time while none needs an escape; UTF-8
        // sequences need none and go as they are.
        while (end - p >= 16) {
            const blocks::Block bytes = blocks::load(p);
            const unsigned mask = blocks::needEscape(bytes);
            // Stored whole: the room was reserved above, and what follows
            // overwrites the bytes past the first that needs an escape.
            blocks::store(d, bytes);
            if (mask != 0) {
                // The lowest bit stands for the first byte, so the trailing zeros count the bytes
                // before the first escape: a mask of binary 100 keeps two. The count is undefined
                // for zero, hence the test above.
                const int plain = __builtin_ctz(mask);
                d += plain;
                p += plain;
                break;
            }
            d += 16;
            p += 16;
        }
        if (p == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*p++);
        if (c < 0x20 || c == '"' || c == '\\') {
            d = escapeAscii(d, c);
        } else {
            *d++ = char(c);
        }
    }
    *d++ = '"';
    used_ += d - start;
}

void Emitter::integer(qint64 value)
{
    // The longest qint64, -9223372036854775808, takes 20 characters, so to_chars() cannot run out
    // of room.
    char* const start = grow(24);
    used_ += std::to_chars(start, start + 24, value).ptr - start;
}

void Emitter::number(double value)
{
    // Goes through writeNumber(), so that a double reads the same here as from serialize().
    jsonValue(QJsonValue(value));
}

void Emitter::jsonValue(const QJsonValue& value)
{
    QByteArray bytes;
    // Passing level_ indents the lines inside a pretty array or object to match the place where it
    // is inserted.
    writeValue(bytes, value, pretty_ ? Format::Pretty : Format::Compact, level_);
    raw(bytes.constData(), bytes.size());
}

void Emitter::uuid(const QUuid& value)
{
    static const char hex[] = "0123456789ABCDEF";
    // 32 digits, four hyphens and two quotes.
    char* const start = grow(38);
    char* d = start;
    *d++ = '"';
    // Writes the highest digit first: for four digits the shifts are 12, 8, 4 and 0.
    auto put = [&d](quint64 bits, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            *d++ = hex[(bits >> shift) & 0xF];
        }
    };
    put(value.data1, 8);
    *d++ = '-';
    put(value.data2, 4);
    *d++ = '-';
    put(value.data3, 4);
    *d++ = '-';
    // The first two bytes of data4 form the fourth group, and the other six the last one.
    put((quint64(value.data4[0]) << 8) | value.data4[1], 4);
    *d++ = '-';
    quint64 node = 0;
    for (int i = 2; i < 8; ++i) {
        node = (node << 8) | value.data4[i];
    }
    put(node, 12);
    *d++ = '"';
    used_ += d - start;
}

void Emitter::date(const QDateTime& value)
{
    if (context_.dates == DateStyle::WholeSecond && value.isValid()) {
        const qint64 ms = value.toMSecsSinceEpoch();
        qint64 secs = ms / 1000;
        // Rounds down before 1970 as well: -1 ms gives second -1, which the step below turns into
        // day -1 and second 86399, so 1969-12-31T23:59:59Z is written.
        if (ms % 1000 < 0) {
            --secs;
        }
        qint64 days = secs / 86400;
        qint64 secondOfDay = secs % 86400;
        if (secondOfDay < 0) {
            secondOfDay += 86400;
            --days;
        }
        qint64 year = 0;
        int month = 0;
        int day = 0;
        civilFromDays(days, year, month, day);
        // The four-digit year holds no more than this; other years take the general way below.
        if (year >= 1 && year <= 9999) {
            char* const start = grow(22);
            char* d = start;
            *d++ = '"';
            d = twoDigits(d, int(year / 100));
            d = twoDigits(d, int(year % 100));
            *d++ = '-';
            d = twoDigits(d, month);
            *d++ = '-';
            d = twoDigits(d, day);
            *d++ = 'T';
            d = twoDigits(d, int(secondOfDay / 3600));
            *d++ = ':';
            d = twoDigits(d, int(secondOfDay / 60 % 60));
            *d++ = ':';
            d = twoDigits(d, int(secondOfDay % 60));
            *d++ = 'Z';
            *d++ = '"';
            used_ += d - start;
            return;
        }
    }
    // Anything else is written as encode() writes it, and, where it must be
    // readable, checked the way the reader would check it.
    const QString text = Codec<QDateTime>::encode(value, context_).toString();
    if (context_.refuseUnreadable) {
        const auto parsed = context_.dates == DateStyle::WholeSecond ? dates::parseWholeSecond(text) : dates::parseWithFraction(text);
        if (!parsed) {
            refuse(QStringLiteral("not a date"));
        }
    }
    string(text);
}

QString Emitter::path() const
{
    // Put together on demand, from the outside in. A side emitter starts from its parent's path
    // and the key being written; then each part adds an entry's key or, where `entry` is negative,
    // an array index.
    QString result = parent_ ? childPath(parent_->path(), *parentKey_) : QString();
    for (const PathPart& part : path_) {
        result = part.entry >= 0 ? childPath(result, entries_[size_t(part.entry)].key) : indexPath(result, part.index);
    }
    return result;
}

void Emitter::refuse(const QString& reason) const
{
    throw DecodingError(path(), reason);
}

QByteArray Emitter::take()
{
    buffer_.truncate(used_);
    used_ = 0;
    // Leaves an empty buffer behind, so later writes start afresh. With a sink, what comes back is
    // the bytes not yet flushed.
    return std::exchange(buffer_, QByteArray());
}

// ---- objects written through an emitter -------------------------------------

ObjectWriter::ObjectWriter(Emitter& emitter, const void* owner, std::size_t ownerSize)
    : context_(emitter.context()), emitter_(&emitter), ownerBegin_(static_cast<const char*>(owner)),
      ownerEnd_(static_cast<const char*>(owner) + ownerSize), firstEntry_(qsizetype(emitter.entries_.size())),
      sideMark_(emitter.side_ ? emitter.side_->used_ : 0)
{
}

void ObjectWriter::add(const QString& key, const void* value, void (*write)(Emitter&, const void*))
{
    const char* address = static_cast<const char*>(value);
    // A member of the owner is noted by address and written in finish(), so the owner must stay
    // where it is, with its values unchanged, until then.
    if (address >= ownerBegin_ && address < ownerEnd_) {
        emitter_->entries_.push_back(Emitter::Entry{key, write, value, {}});
        return;
    }
    // Not part of the object: it may be gone by the time the object is
    // written, so it is written now.
    if (!emitter_->side_) {
        emitter_->side_ = std::make_unique<Emitter>(emitter_->pretty_ ? Format::Pretty : Format::Compact, context_);
    }
    Emitter& side = *emitter_->side_;
    // One level deeper, since the value will stand inside this object's braces; the parent links
    // below let a refusal name the full path.
    side.level_ = emitter_->level_ + 1;
    side.parent_ = emitter_;
    side.parentKey_ = &key;
    const qsizetype at = side.used_;
    struct Unlink {
        Emitter& side;
        // Runs when `write` throws too; parentKey_ would otherwise go on pointing at a key that
        // belongs to the caller.
        ~Unlink()
        {
            side.parent_ = nullptr;
            side.parentKey_ = nullptr;
        }
    } unlink{side};
    write(side, value);
    // Kept as an offset, because the side buffer can move. The side emitter has no sink, and
    // temporaries within this value go to a side emitter of its own, so the bytes stay in one
    // piece until finish() copies them.
    emitter_->entries_.push_back(Emitter::Entry{key, nullptr, nullptr, at, side.used_ - at});
}

void ObjectWriter::setRaw(const QString& key, const QJsonValue& value)
{
    if (!emitter_) {
        object_.insert(key, value);
        return;
    }
    // Captures nothing, since an entry holds a plain function pointer.
    add(key, &value, [](Emitter& out, const void* v) { out.jsonValue(*static_cast<const QJsonValue*>(v)); });
}

const std::vector<qsizetype>& Emitter::keyOrder(qsizetype first, qsizetype count, std::vector<qsizetype>& computed)
{
    // Keys are looked up by their address, which only text the string does
    // not own (a literal's, or text borrowed with QString::fromRawData) keeps
    // from one object to the next; such text has no capacity. Owned text
    // gets a new address every time and would only fill the cache. The
    // address says nothing about the text, though: borrowed text can change
    // or be freed and its address come back with other text, so a found
    // order is only used for the same text.
    bool literal = true;
    quint64 digest = quint64(count);
    for (qsizetype i = first; i < first + count; ++i) {
        const QString& key = entries_[size_t(i)].key;
        if (key.capacity() != 0) {
            // The digest is left half done here, which does no harm: with `literal` false it is
            // not used.
            literal = false;
            break;
        }
        // Multiplying after each key makes the order count, so the same keys added in another
        // order have an entry of their own.
        digest = (digest ^ quint64(quintptr(key.constData())) ^ (quint64(key.size()) << 48)) * 1099511628211ULL;
    }
    auto sameKeys = [&](const KeyOrder& known) {
        if (qsizetype(known.keys.size()) != count) {
            return false;
        }
        for (qsizetype i = 0; i < count; ++i) {
            const QString& a = known.keys[size_t(i)];
            const QString& b = entries_[size_t(first + i)].key;
            // Keys are short: compared in place rather than through a library call.
            if (a.size() != b.size() || std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(QChar)) != 0) {
                return false;
            }
        }
        return true;
    };
    if (literal) {
        if (const auto found = keyOrders_.find(digest); found != keyOrders_.end() && sameKeys(found->second)) {
            // finish() holds this reference while nested objects may add orders, so keyOrders_
            // must be a container that keeps its elements in place on insertion.
            return found->second.order;
        }
    }
    // Stable insertion sort: objects have a handful of keys.
    computed.resize(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype moving = i;
        qsizetype j = i;
        // The strict comparison leaves equal keys in the order they were added, on which finish()
        // relies. Keys b, a, b give the order 1, 0, 2: finish() writes a, skips the first b and
        // writes the second.
        for (; j > 0 && entries_[size_t(first + moving)].key < entries_[size_t(first + computed[size_t(j - 1)])].key;
             --j) {
            computed[size_t(j)] = computed[size_t(j - 1)];
        }
        computed[size_t(j)] = moving;
    }
    // When other keys already hold this digest their order stays, and these keys are sorted anew
    // each time.
    if (literal && !keyOrders_.contains(digest)) {
        KeyOrder known;
        for (qsizetype i = first; i < first + count; ++i) {
            const QString& key = entries_[size_t(i)].key;
            // A copy of its own: the key's text may not outlive this object.
            known.keys.emplace_back(key.constData(), key.size());
        }
        known.order = computed;
        keyOrders_.emplace(digest, std::move(known));
    }
    return computed;
}

void ObjectWriter::finish()
{
    Emitter& out = *emitter_;
    std::vector<Emitter::Entry>& entries = out.entries_;
    const qsizetype first = firstEntry_;
    // Nested objects use the same vector as a stack: everything from firstEntry_ on belongs to
    // this object, since inner ones have removed theirs by now.
    const qsizetype count = qsizetype(entries.size()) - first;
    std::vector<qsizetype> computed;
    const std::vector<qsizetype>& order = out.keyOrder(first, count, computed);
    out.raw("{", 1);
    ++out.level_;
    bool any = false;
    for (qsizetype k = 0; k < count; ++k) {
        const qsizetype i = first + order[size_t(k)];
        // A key set twice keeps its last value.
        if (k + 1 < count && entries[size_t(first + order[size_t(k + 1)])].key == entries[size_t(i)].key) {
            continue;
        }
        if (any) {
            out.raw(",", 1);
        }
        any = true;
        out.newline();
        out.string(entries[size_t(i)].key);
        out.pretty_ ? out.raw(" : ", 3) : out.raw(":", 1);
        // Writing the value may add entries (and move the vector).
        const auto write = entries[size_t(i)].write;
        const void* value = entries[size_t(i)].value;
        // Lets a refusal inside the value name this member. An index is kept, because the entries
        // may move while the value is written.
        out.path_.push_back(Emitter::PathPart{i, -1});
        if (write) {
            write(out, value);
        } else {
            // Read where it lies now: the side buffer may have moved as it grew.
            out.raw(out.side_->buffer_.constData() + entries[size_t(i)].encodedAt, entries[size_t(i)].encodedSize);
        }
        out.path_.pop_back();
    }
    --out.level_;
    if (any) {
        out.newline();
    }
    out.raw("}", 1);
    entries.resize(size_t(first));
    if (out.side_) {
        // The bytes have been copied out, so the side buffer goes back to its mark from the
        // constructor. What an enclosing object stored there earlier lies before that mark and is
        // kept.
        out.side_->used_ = sideMark_;
    }
}

} // namespace tt::json
