#pragma once

// Strict JSON reading and sorted-key writing shared by every file and wire
// format.
//
// A value type T takes part by declaring, next to it, the free functions
//   void toJson(tt::json::ObjectWriter& out, const T& value);
//   void fromJson(const tt::json::ObjectReader& in, T& value);
// Enumerations with an EnumTraits table, text, numbers, booleans, UUIDs,
// URLs, dates and lists of all of these are handled here.
//
// Reading is strict: a missing or null required key, a wrong JSON type, an
// unknown enumeration text, a malformed UUID, URL or date fails the whole
// document with a DecodingError naming the key path. Optional keys read as
// absent when missing or null and are left out when writing.

#include "core/base/enum_traits.h"
#include "core/base/error.h"
#include "core/text/dates.h"
#include "core/text/utf8_text.h"
#include "core/text/uuid.h"
#include "core/url/url.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVarLengthArray>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tt::json {

// How dates are written and read by the containing format.
enum class DateStyle {
    WholeSecond, // store files: "2026-03-01T09:30:00Z"; a fraction is refused
    Fractional,  // wire formats: written with milliseconds, read with or without a fraction
};

struct Context {
    DateStyle dates = DateStyle::WholeSecond;
    // Writing: a value that this context's reader would refuse (a date
    // outside the years 1 to 9999, which four digits cannot carry) fails
    // with a DecodingError naming its key path instead of being written.
    // Store files set it, so that a save never writes a file that would not
    // load; wire formats write what they are given.
    bool refuseUnreadable = false;
};

// While one is alive on a thread, equal short texts that thread decodes
// share one string: an account's thousands of records repeat a few tags,
// application names and bundle identifiers, and a copy of each per record
// would cost megabytes of small blocks scattered over the heap. Lists of
// such texts (a record's tags) share one list the same way. Decoding a
// document opens one; inner ones use the outer one's strings.
class SharedShortStrings {
public:
    // Longer texts (titles, notes, addresses, time stamps) are seldom
    // repeated, and one kept here until the end of the decoding would leave
    // a gap among the strings decoded after it.
    static constexpr qsizetype longest = 30;

    SharedShortStrings();
    ~SharedShortStrings();
    SharedShortStrings(const SharedShortStrings&) = delete;
    SharedShortStrings& operator=(const SharedShortStrings&) = delete;

    static bool active() { return current_ != nullptr; }
    // `text`, or an equal string decoded before while one is alive.
    static QString share(QString text);
    static QString share(QStringView text);
    // `list`, or an equal list decoded before while one is alive; only a
    // short list of short texts is shared.
    static QStringList shareList(QStringList list);

private:
    // Open addressing in one block: the table adds no small block per string.
    std::vector<QString> slots_;
    std::size_t used_ = 0;
    std::vector<QStringList> lists_;
    std::size_t listsUsed_ = 0;
    SharedShortStrings* outer_;
    static thread_local SharedShortStrings* current_;
};

class DecodingError : public tt::Error {
public:
    DecodingError(QString keyPath, QString reason)
        : keyPath_(std::move(keyPath)), reason_(std::move(reason)) {}

    const QString& keyPath() const { return keyPath_; }
    const QString& reason() const { return reason_; }
    QString errorDescription() const override;

private:
    QString keyPath_;
    QString reason_;
};

class ObjectReader;
class ObjectWriter;

// Where a value sits in the document: the key path of an error is built from
// these links only when a value is refused.
struct PathLink {
    const PathLink* parent = nullptr;
    const QString* key = nullptr; // null: `index` is an array index
    qsizetype index = 0;

    static QString text(const PathLink* link);
};

// What the check of JSON text learnt for the walks after it: where the text
// ends, and where each of its objects and arrays ends, so that stepping over
// a value (a record, to reach the next) never reads it again.
struct TextIndex {
    // Buckets of 256 bytes: a look-up reads one bucket and the few
    // containers that open inside it.
    static constexpr int kBucketShift = 8;

    const char* base = nullptr;
    // The text's terminating zero.
    const char* limit = nullptr;
    // Offsets from `base` of each object's and array's opening and closing
    // bracket, in the order they open. Empty for text of 4 GB or more, which
    // is walked instead.
    std::vector<quint32> opens;
    std::vector<quint32> closes;
    // For each bucket of the text, the first container that opens in it or after it.
    std::vector<quint32> buckets;

    // Past the closing bracket of the container that opens at `open`, or
    // null when the index does not know it.
    const char* containerEnd(const char* open) const
    {
        if (buckets.empty()) {
            return nullptr;
        }
        const auto at = quint32(open - base);
        std::size_t i = buckets[at >> kBucketShift];
        while (i < opens.size() && opens[i] < at) {
            ++i;
        }
        return i < opens.size() && opens[i] == at ? base + closes[i] + 1 : nullptr;
    }
};

// One value inside JSON text that was checked as a whole (CheckedText). The
// codecs read it straight from the bytes, so no tree of values is built on
// the way: a large file is held once, as its bytes, while it is decoded.
class TextValue {
public:
    // The index's limit is the checked text's terminating zero: no walk
    // reads past it.
    // `end`, when known, is past the end of the value.
    TextValue(const char* at, const TextIndex* index, const PathLink* path, Context context, const char* end = nullptr)
        : at_(at), end_(end), index_(index), path_(path), context_(context)
    {
    }

    bool isObject() const { return *at_ == '{'; }
    bool isArray() const { return *at_ == '['; }
    bool isString() const { return *at_ == '"'; }
    bool isNumber() const { return *at_ == '-' || (*at_ >= '0' && *at_ <= '9'); }
    bool isBool() const { return *at_ == 't' || *at_ == 'f'; }
    bool isNull() const { return *at_ == 'n'; }

    // Only for a value of the matching kind.
    QString string() const;
    // The text of a short string (an identifier, a date, a case name),
    // decoded into `scratch` instead of a string of its own.
    QStringView stringInto(std::u16string& scratch) const;
    // The bytes between the quotes of a string without escapes, which are
    // its text as UTF-8; none when it has an escape.
    std::optional<std::string_view> plainUtf8() const;
    // The text of a string as UTF-8: without escapes, its bytes as they stand.
    QByteArray utf8() const;
    bool boolean() const { return *at_ == 't'; }
    // A number written without fraction or exponent that fits in 64 bits.
    std::optional<qint64> exactInteger() const;
    double number() const;

    // Arrays: the number of elements, and each element in order.
    qsizetype arraySize() const;
    template <typename F>
    void forEachElement(F&& f) const
    {
        qsizetype index = 0;
        for (const char* p = firstElement(); p; p = nextElement(p)) {
            const PathLink link{path_, nullptr, index++};
            f(TextValue(p, index_, &link, context_));
        }
    }

    // Past the end of this value.
    const char* end() const;
    const char* begin() const { return at_; }
    // Past the end of this value when that is known already, or null.
    const char* knownEnd() const { return end_; }
    const char* limit() const { return index_->limit; }
    const TextIndex* index() const { return index_; }
    const PathLink* pathLink() const { return path_; }
    QString path() const { return PathLink::text(path_); }
    const Context& context() const { return context_; }

private:
    const char* firstElement() const;
    const char* nextElement(const char* element) const;

    const char* at_;
    const char* end_; // null until known
    const TextIndex* index_;
    const PathLink* path_;
    Context context_;
};

// JSON text checked once as a whole: syntax, UTF-8, nesting and no raw
// control character in a string. Refused text fails with a DecodingError at
// the root. The bytes must outlive every decode.
class CheckedText {
public:
    // A QByteArray always keeps a terminating zero after its bytes: they are
    // read in place. Other bytes are copied into storage that has one.
    explicit CheckedText(const QByteArray& bytes);
    explicit CheckedText(QByteArrayView bytes);

    template <typename T>
    T decode(Context context = {}) const;

private:
    void check(QByteArrayView terminated);

    QByteArray terminated_; // a copy, only for bytes that are no QByteArray
    const char* root_;
    TextIndex index_;
};

enum class Format {
    Compact,
    Pretty, // two-space indent, one key per line
};

// Writes JSON text straight from values, byte for byte as
// serialize(encode(value), format) would, without building QJsonValues on
// the way. Every Codec writes itself here; objects go through ObjectWriter.
class Emitter {
public:
    // Takes the bytes a piece at a time, in order.
    using Sink = std::function<void(QByteArrayView)>;

    Emitter(Format format, Context context, qsizetype sizeHint = 0);
    // Hands the bytes to `sink` in pieces of about `pieceSize` bytes instead
    // of keeping them; flush() hands over the last piece.
    Emitter(Format format, Context context, Sink sink, qsizetype pieceSize);
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    const Context& context() const { return context_; }
    bool pretty() const { return pretty_; }

    void raw(const char* bytes, qsizetype size);
    void raw(std::string_view bytes) { raw(bytes.data(), qsizetype(bytes.size())); }
    // A JSON string: quotes, the escapes JSON needs and nothing else, UTF-8.
    void string(QStringView text);
    void utf8String(std::string_view text);
    void integer(qint64 value);
    void number(double value);
    void boolean(bool value) { value ? raw("true", 4) : raw("false", 5); }
    void uuid(const QUuid& value);
    void date(const QDateTime& value);
    void jsonValue(const QJsonValue& value);

    template <typename List, typename Write>
    void array(const List& list, Write&& write)
    {
        raw("[", 1);
        ++level_;
        qsizetype index = 0;
        for (const auto& item : list) {
            if (index > 0) {
                raw(",", 1);
            }
            newline();
            path_.push_back(PathPart{-1, index});
            write(item);
            path_.pop_back();
            ++index;
        }
        --level_;
        if (index > 0) {
            newline();
        }
        raw("]", 1);
    }

    // Fails the write with a DecodingError at the value being written.
    [[noreturn]] void refuse(const QString& reason) const;

    // The bytes written; the emitter is empty afterwards.
    QByteArray take();
    void flush();

private:
    friend class ObjectWriter;

    struct Entry {
        QString key;
        void (*write)(Emitter&, const void*) = nullptr; // null: the side emitter holds the value
        const void* value = nullptr;
        // Where the value written at once lies in the side emitter's bytes.
        qsizetype encodedAt = 0;
        qsizetype encodedSize = 0;
    };
    // A key (an index into entries_) or an array index.
    struct PathPart {
        qsizetype entry;
        qsizetype index;
    };

    char* grow(qsizetype size);
    void newline();
    QString path() const;
    // The order in which the `count` entries from `first` on are written:
    // sorted by key, equal keys in the order they were set. Objects of one
    // type set the same literal keys in the same order, so their order is
    // worked out once per emitter; anything else is sorted into `computed`.
    const std::vector<qsizetype>& keyOrder(qsizetype first, qsizetype count, std::vector<qsizetype>& computed);

    struct KeyOrder {
        // Copies of the keys' text: a key the string does not own (a
        // literal's, or borrowed with QString::fromRawData) may be found
        // at the same address with other text later.
        std::vector<QString> keys;
        std::vector<qsizetype> order;
    };

    QByteArray buffer_;
    qsizetype used_ = 0;
    Sink sink_;
    qsizetype pieceSize_ = 0;
    Context context_;
    bool pretty_;
    int level_ = 0;
    std::vector<Entry> entries_;
    std::vector<PathPart> path_;
    // By a digest of the keys' addresses; node-based, so an order stays put
    // while nested objects add others.
    std::unordered_map<quint64, KeyOrder> keyOrders_;
    // Writes the values that are written at once (see ObjectWriter) one
    // after another into one buffer, reused by every object: each object
    // hands its part back when it is finished.
    std::unique_ptr<Emitter> side_;
    // For a side emitter while it writes: the emitter and key its value
    // belongs to, which its errors name (built only for an error).
    const Emitter* parent_ = nullptr;
    const QString* parentKey_ = nullptr;
};

template <typename T>
concept JsonObjectType = requires(ObjectWriter& w, const ObjectReader& r, const T& cv, T& v) {
    toJson(w, cv);
    fromJson(r, v);
};

template <typename T>
struct Codec;

// ---- the codecs ---------------------------------------------------------

QString childPath(const QString& parent, const QString& key);
QString indexPath(const QString& parent, qsizetype index);
[[noreturn]] void failType(const QString& path, const char* expected);

template <>
struct Codec<QString> {
    static QString decode(const QJsonValue& v, const QString& path, const Context&);
    static QString read(const TextValue& v);
    static QJsonValue encode(const QString& v, const Context&) { return v; }
    static void write(Emitter& out, const QString& v) { out.string(v); }
};

// Text kept as UTF-8 reads from and writes to the file's bytes as they are,
// byte for byte what the same text as a QString reads and writes.
template <>
struct Codec<Utf8Text> {
    static Utf8Text decode(const QJsonValue& v, const QString& path, const Context& ctx)
    {
        return Utf8Text(Codec<QString>::decode(v, path, ctx));
    }
    static Utf8Text read(const TextValue& v);
    static QJsonValue encode(const Utf8Text& v, const Context&) { return v.toString(); }
    static void write(Emitter& out, const Utf8Text& v)
    {
        out.utf8String(std::string_view(v.utf8().constData(), std::size_t(v.utf8().size())));
    }
};

template <>
struct Codec<bool> {
    static bool decode(const QJsonValue& v, const QString& path, const Context&);
    static bool read(const TextValue& v);
    static QJsonValue encode(bool v, const Context&) { return v; }
    static void write(Emitter& out, bool v) { out.boolean(v); }
};

template <>
struct Codec<double> {
    static double decode(const QJsonValue& v, const QString& path, const Context&);
    static double read(const TextValue& v);
    static QJsonValue encode(double v, const Context&) { return v; }
    static void write(Emitter& out, double v) { out.number(v); }
};

// Whole numbers keep all 64 bits: a value above 2^53 is never passed through a double.
qint64 decodeInteger(const QJsonValue& v, const QString& path, qint64 min, qint64 max);
qint64 readInteger(const TextValue& v, qint64 min, qint64 max);

template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
    static I decode(const QJsonValue& v, const QString& path, const Context&)
    {
        return static_cast<I>(decodeInteger(v, path, qint64(std::numeric_limits<I>::min()),
                                            std::numeric_limits<I>::max() > std::numeric_limits<qint64>::max()
                                                ? std::numeric_limits<qint64>::max()
                                                : qint64(std::numeric_limits<I>::max())));
    }
    static I read(const TextValue& v)
    {
        return static_cast<I>(readInteger(v, qint64(std::numeric_limits<I>::min()),
                                          std::numeric_limits<I>::max() > std::numeric_limits<qint64>::max()
                                              ? std::numeric_limits<qint64>::max()
                                              : qint64(std::numeric_limits<I>::max())));
    }
    static QJsonValue encode(I v, const Context&) { return QJsonValue(qint64(v)); }
    static void write(Emitter& out, I v)
    {
        // What encode() gives: the value as a signed 64-bit number.
        out.integer(qint64(v));
    }
};

template <>
struct Codec<QUuid> {
    static QUuid decode(const QJsonValue& v, const QString& path, const Context&);
    static QUuid read(const TextValue& v);
    static QJsonValue encode(const QUuid& v, const Context&) { return uuidText(v); }
    static void write(Emitter& out, const QUuid& v) { out.uuid(v); }
};

template <>
struct Codec<Url> {
    static Url decode(const QJsonValue& v, const QString& path, const Context&);
    static Url read(const TextValue& v);
    static QJsonValue encode(const Url& v, const Context&) { return v.text(); }
    static void write(Emitter& out, const Url& v)
    {
        out.utf8String(std::string_view(v.ascii().constData(), size_t(v.ascii().size())));
    }
};

template <>
struct Codec<QDateTime> {
    static QDateTime decode(const QJsonValue& v, const QString& path, const Context& ctx);
    static QDateTime read(const TextValue& v);
    static QJsonValue encode(const QDateTime& v, const Context& ctx);
    static void write(Emitter& out, const QDateTime& v) { out.date(v); }
};

template <RawEnum E>
struct Codec<E> {
    static E decode(const QJsonValue& v, const QString& path, const Context& ctx)
    {
        const QString text = Codec<QString>::decode(v, path, ctx);
        if (auto value = enumFromRaw<E>(text)) {
            return *value;
        }
        throw DecodingError(path, QStringLiteral("unknown value \"%1\"").arg(text));
    }
    static E read(const TextValue& v)
    {
        if (!v.isString()) {
            failType(v.path(), "a string");
        }
        // UTF-8 text is equal exactly when its bytes are.
        if (const auto bytes = v.plainUtf8()) {
            for (const auto& c : EnumTraits<E>::cases) {
                if (c.raw == *bytes) {
                    return c.value;
                }
            }
        }
        std::u16string scratch;
        const QStringView text = v.stringInto(scratch);
        if (auto value = enumFromRaw<E>(text)) {
            return *value;
        }
        throw DecodingError(v.path(), QStringLiteral("unknown value \"%1\"").arg(text));
    }
    static QJsonValue encode(E v, const Context&) { return rawValue(v); }
    static void write(Emitter& out, E v) { out.utf8String(rawText(v)); }
};

template <typename T>
struct Codec<std::vector<T>> {
    static std::vector<T> decode(const QJsonValue& v, const QString& path, const Context& ctx)
    {
        if (!v.isArray()) {
            failType(path, "an array");
        }
        const QJsonArray array = v.toArray();
        std::vector<T> result;
        result.reserve(size_t(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i) {
            result.push_back(Codec<T>::decode(array.at(i), indexPath(path, i), ctx));
        }
        return result;
    }
    static std::vector<T> read(const TextValue& v)
    {
        if (!v.isArray()) {
            failType(v.path(), "an array");
        }
        std::vector<T> result;
        result.reserve(size_t(v.arraySize()));
        v.forEachElement([&result](const TextValue& item) { result.push_back(Codec<T>::read(item)); });
        return result;
    }
    static QJsonValue encode(const std::vector<T>& v, const Context& ctx)
    {
        QJsonArray array;
        for (const auto& item : v) {
            array.append(Codec<T>::encode(item, ctx));
        }
        return array;
    }
    static void write(Emitter& out, const std::vector<T>& v)
    {
        out.array(v, [&out](const T& item) { Codec<T>::write(out, item); });
    }
};

template <typename T>
struct Codec<QList<T>> {
    static QList<T> decode(const QJsonValue& v, const QString& path, const Context& ctx)
    {
        if (!v.isArray()) {
            failType(path, "an array");
        }
        const QJsonArray array = v.toArray();
        QList<T> result;
        result.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            result.append(Codec<T>::decode(array.at(i), indexPath(path, i), ctx));
        }
        return shared(std::move(result));
    }
    static QList<T> read(const TextValue& v)
    {
        if (!v.isArray()) {
            failType(v.path(), "an array");
        }
        QList<T> result;
        result.reserve(v.arraySize());
        v.forEachElement([&result](const TextValue& item) { result.append(Codec<T>::read(item)); });
        return shared(std::move(result));
    }
    static QJsonValue encode(const QList<T>& v, const Context& ctx)
    {
        QJsonArray array;
        for (const auto& item : v) {
            array.append(Codec<T>::encode(item, ctx));
        }
        return array;
    }
    static void write(Emitter& out, const QList<T>& v)
    {
        out.array(v, [&out](const T& item) { Codec<T>::write(out, item); });
    }

private:
    static QList<T> shared(QList<T> list)
    {
        if constexpr (std::is_same_v<T, QString>)
            return SharedShortStrings::shareList(std::move(list));
        else
            return list;
    }
};

// ---- objects ------------------------------------------------------------

class ObjectReader {
public:
    // Fails unless `value` is an object.
    ObjectReader(const QJsonValue& value, QString path, Context context);
    explicit ObjectReader(const TextValue& value);

    template <typename T>
    T required(const QString& key) const
    {
        if (text_) {
            const PathLink link{text_->pathLink(), &key, 0};
            const Member* member = findMember(key);
            if (!member || *member->value == 'n') {
                throw DecodingError(PathLink::text(&link), QStringLiteral("required key is missing or null"));
            }
            return Codec<T>::read(TextValue(member->value, text_->index(), &link, context_, member->valueEnd));
        }
        const QJsonValue v = object_.value(key);
        if (v.isUndefined() || v.isNull()) {
            throw DecodingError(childPath(path_, key), QStringLiteral("required key is missing or null"));
        }
        return Codec<T>::decode(v, childPath(path_, key), context_);
    }

    template <typename T>
    std::optional<T> optional(const QString& key) const
    {
        if (text_) {
            const Member* member = findMember(key);
            if (!member || *member->value == 'n') {
                return std::nullopt;
            }
            const PathLink link{text_->pathLink(), &key, 0};
            return Codec<T>::read(TextValue(member->value, text_->index(), &link, context_, member->valueEnd));
        }
        const QJsonValue v = object_.value(key);
        if (v.isUndefined() || v.isNull()) {
            return std::nullopt;
        }
        return Codec<T>::decode(v, childPath(path_, key), context_);
    }

    bool contains(const QString& key) const;
    // Read from text, the object is parsed into a QJsonObject on first use.
    const QJsonObject& object() const;
    const QString& path() const;
    const Context& context() const { return context_; }

private:
    // A member read from text: its key as written and where its value starts.
    struct Member {
        const char* key;
        qint32 keySize;
        bool plainKey; // ASCII without escapes: the bytes are the key
        // A plain key's size, first and last byte (keyTag()), which tell
        // most keys apart in one comparison; kAnyKey for any other key.
        quint32 tag;
        const char* value;
        const char* valueEnd; // past the end of the value
    };
    static constexpr quint32 kAnyKey = 0xFFFFFFFF;
    // Units at or above 0x80 count as 0xFF, which no plain key holds.
    template <typename Unit>
    static quint32 keyTag(const Unit* key, qsizetype size)
    {
        const auto byte = [](Unit c) { return quint32(c) < 0x80 ? quint32(c) : 0xFFu; };
        return size == 0 ? 0 : (quint32(size & 0x7FFF) << 16) | (byte(key[0]) << 8) | byte(key[size - 1]);
    }
    // The last member named `key` (a repeated key keeps its last value, as
    // in a QJsonObject), or null.
    const Member* findMember(const QString& key) const;
    // Members are kept in place up to a record's worth, the rest beside.
    static constexpr qsizetype kInlineMembers = 24;
    void addMember(const Member& member)
    {
        if (memberCount_ < kInlineMembers) {
            inlineMembers_[memberCount_] = member;
            if (member.plainKey) {
                quint8& head = slotHeads_[slotOf(member.tag)];
                slotNext_[memberCount_] = head;
                head = quint8(memberCount_);
            } else {
                chained_ = false;
            }
        } else {
            moreMembers_.push_back(member);
            chained_ = false;
        }
        ++memberCount_;
    }
    // The inline members are chained by their tags' slots, each chain from
    // the latest member back, so that a look-up reads a member or two
    // instead of all of them.
    static constexpr int kSlotBits = 5;
    static constexpr quint8 kNoMember = 0xFF;
    static int slotOf(quint32 tag) { return int((tag * 0x9E3779B1u) >> (32 - kSlotBits)); }
    const Member& memberAt(qsizetype i) const
    {
        return i < kInlineMembers ? inlineMembers_[i] : moreMembers_[std::size_t(i - kInlineMembers)];
    }

    mutable QJsonObject object_;
    mutable QString path_;
    Context context_;
    std::optional<TextValue> text_;
    Member inlineMembers_[kInlineMembers];
    std::vector<Member> moreMembers_;
    qsizetype memberCount_ = 0;
    quint8 slotHeads_[1 << kSlotBits];
    quint8 slotNext_[kInlineMembers];
    // Every member is chained: no key but a plain one, no more members
    // than the inline ones.
    bool chained_ = true;
    mutable bool objectBuilt_ = false;
    mutable bool pathBuilt_ = false;
};

class ObjectWriter {
public:
    // Builds a QJsonObject (object()).
    explicit ObjectWriter(Context context) : context_(context) {}
    // Writes the object of `owner` (`ownerSize` bytes) into `emitter` when
    // finish() is called. A value that is a member of the owner is written
    // then, in key order; any other value (a temporary, a local) is written
    // at once into bytes of its own, so that no reference outlives its value.
    ObjectWriter(Emitter& emitter, const void* owner, std::size_t ownerSize);

    template <typename T>
    void set(const QString& key, const T& value)
    {
        if (emitter_) {
            add(key, &value, &writeErased<T>);
        } else {
            object_.insert(key, Codec<T>::encode(value, context_));
        }
    }

    // Absent values are left out; no null is written.
    template <typename T>
    void set(const QString& key, const std::optional<T>& value)
    {
        if (value) {
            set(key, *value);
        }
    }

    void setRaw(const QString& key, const QJsonValue& value);

    const QJsonObject& object() const { return object_; }
    const Context& context() const { return context_; }

    // Streaming only: writes the members, sorted by key; a key set twice
    // keeps its last value, as a QJsonObject would.
    void finish();

private:
    template <typename T>
    static void writeErased(Emitter& out, const void* value)
    {
        Codec<T>::write(out, *static_cast<const T*>(value));
    }
    void add(const QString& key, const void* value, void (*write)(Emitter&, const void*));

    QJsonObject object_;
    Context context_;
    Emitter* emitter_ = nullptr;
    const char* ownerBegin_ = nullptr;
    const char* ownerEnd_ = nullptr;
    qsizetype firstEntry_ = 0;
    // How much of the emitter's side buffer was in use when this object began.
    qsizetype sideMark_ = 0;
};

template <JsonObjectType T>
struct Codec<T> {
    static T decode(const QJsonValue& v, const QString& path, const Context& ctx)
    {
        ObjectReader reader(v, path, ctx);
        T value{};
        fromJson(reader, value);
        return value;
    }
    static T read(const TextValue& v)
    {
        ObjectReader reader(v);
        T value{};
        fromJson(reader, value);
        return value;
    }
    static QJsonValue encode(const T& v, const Context& ctx)
    {
        ObjectWriter writer(ctx);
        toJson(writer, v);
        return writer.object();
    }
    static void write(Emitter& out, const T& v)
    {
        ObjectWriter writer(out, &v, sizeof v);
        toJson(writer, v);
        writer.finish();
    }
};

// ---- documents ----------------------------------------------------------

template <typename T>
QJsonValue encode(const T& value, Context context = {})
{
    return Codec<T>::encode(value, context);
}

template <typename T>
T decode(const QJsonValue& value, Context context = {}, const QString& path = {})
{
    SharedShortStrings shared;
    return Codec<T>::decode(value, path, context);
}

// Parses JSON text; text that is not JSON fails with a DecodingError at the root.
QJsonValue parse(const QByteArray& bytes);

template <typename T>
T CheckedText::decode(Context context) const
{
    SharedShortStrings shared;
    return Codec<T>::read(TextValue(root_, &index_, nullptr, context));
}

// Decodes JSON text straight from its bytes (see CheckedText), with the same
// strictness and error paths as decode(parse(bytes)).
template <typename T>
T decodeBytes(const QByteArray& bytes, Context context = {})
{
    return CheckedText(bytes).decode<T>(context);
}
// Any other bytes (a view, a literal) are copied once, into storage with a
// terminating zero.
template <typename T, typename Bytes>
    requires(!std::is_same_v<std::remove_cvref_t<Bytes>, QByteArray>)
T decodeBytes(const Bytes& bytes, Context context = {})
{
    return CheckedText(QByteArrayView(bytes)).decode<T>(context);
}

// Writes keys of every object sorted, forward slashes unescaped, whole
// numbers exactly, other numbers in their shortest round-trip form.
QByteArray serialize(const QJsonValue& value, Format format = Format::Compact);

// The same bytes handed to `sink` a piece at a time, so that a large
// document is never held whole in memory. A refused value (see
// Context::refuseUnreadable) throws after some pieces may have been handed
// over.
template <typename T>
void encodeInto(const T& value, const Emitter::Sink& sink, Format format = Format::Compact, Context context = {},
                qsizetype pieceSize = 256 * 1024)
{
    Emitter out(format, context, sink, pieceSize);
    Codec<T>::write(out, value);
    out.flush();
}

// The bytes of serialize(encode(value, context), format), written straight
// from the value. `sizeHint` is the expected size (a store's last file), so
// that the buffer is allocated once.
template <typename T>
QByteArray encodeBytes(const T& value, Format format = Format::Compact, Context context = {}, qsizetype sizeHint = 0)
{
    Emitter out(format, context, sizeHint);
    Codec<T>::write(out, value);
    return out.take();
}

} // namespace tt::json
