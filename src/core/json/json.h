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

#include "core/models/enum_traits.h"
#include "core/models/error.h"
#include "core/text/dates.h"
#include "core/text/uuid.h"
#include "core/url/url.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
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
    static QJsonValue encode(const QString& v, const Context&) { return v; }
};

template <>
struct Codec<bool> {
    static bool decode(const QJsonValue& v, const QString& path, const Context&);
    static QJsonValue encode(bool v, const Context&) { return v; }
};

template <>
struct Codec<double> {
    static double decode(const QJsonValue& v, const QString& path, const Context&);
    static QJsonValue encode(double v, const Context&) { return v; }
};

// Whole numbers keep all 64 bits: a value above 2^53 is never passed through a double.
qint64 decodeInteger(const QJsonValue& v, const QString& path, qint64 min, qint64 max);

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
    static QJsonValue encode(I v, const Context&) { return QJsonValue(qint64(v)); }
};

template <>
struct Codec<QUuid> {
    static QUuid decode(const QJsonValue& v, const QString& path, const Context&);
    static QJsonValue encode(const QUuid& v, const Context&) { return uuidText(v); }
};

template <>
struct Codec<Url> {
    static Url decode(const QJsonValue& v, const QString& path, const Context&);
    static QJsonValue encode(const Url& v, const Context&) { return v.text(); }
};

template <>
struct Codec<QDateTime> {
    static QDateTime decode(const QJsonValue& v, const QString& path, const Context& ctx);
    static QJsonValue encode(const QDateTime& v, const Context& ctx);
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
    static QJsonValue encode(E v, const Context&) { return rawValue(v); }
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
    static QJsonValue encode(const std::vector<T>& v, const Context& ctx)
    {
        QJsonArray array;
        for (const auto& item : v) {
            array.append(Codec<T>::encode(item, ctx));
        }
        return array;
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
        return result;
    }
    static QJsonValue encode(const QList<T>& v, const Context& ctx)
    {
        QJsonArray array;
        for (const auto& item : v) {
            array.append(Codec<T>::encode(item, ctx));
        }
        return array;
    }
};

// ---- objects ------------------------------------------------------------

class ObjectReader {
public:
    // Fails unless `value` is an object.
    ObjectReader(const QJsonValue& value, QString path, Context context);

    template <typename T>
    T required(const QString& key) const
    {
        const QJsonValue v = object_.value(key);
        if (v.isUndefined() || v.isNull()) {
            throw DecodingError(childPath(path_, key), QStringLiteral("required key is missing or null"));
        }
        return Codec<T>::decode(v, childPath(path_, key), context_);
    }

    template <typename T>
    std::optional<T> optional(const QString& key) const
    {
        const QJsonValue v = object_.value(key);
        if (v.isUndefined() || v.isNull()) {
            return std::nullopt;
        }
        return Codec<T>::decode(v, childPath(path_, key), context_);
    }

    bool contains(const QString& key) const;
    const QJsonObject& object() const { return object_; }
    const QString& path() const { return path_; }
    const Context& context() const { return context_; }

private:
    QJsonObject object_;
    QString path_;
    Context context_;
};

class ObjectWriter {
public:
    explicit ObjectWriter(Context context) : context_(context) {}

    template <typename T>
    void set(const QString& key, const T& value)
    {
        object_.insert(key, Codec<T>::encode(value, context_));
    }

    // Absent values are left out; no null is written.
    template <typename T>
    void set(const QString& key, const std::optional<T>& value)
    {
        if (value) {
            set(key, *value);
        }
    }

    void setRaw(const QString& key, const QJsonValue& value) { object_.insert(key, value); }

    const QJsonObject& object() const { return object_; }
    const Context& context() const { return context_; }

private:
    QJsonObject object_;
    Context context_;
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
    static QJsonValue encode(const T& v, const Context& ctx)
    {
        ObjectWriter writer(ctx);
        toJson(writer, v);
        return writer.object();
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
    return Codec<T>::decode(value, path, context);
}

// Parses JSON text; text that is not JSON fails with a DecodingError at the root.
QJsonValue parse(const QByteArray& bytes);

template <typename T>
T decodeBytes(const QByteArray& bytes, Context context = {})
{
    return decode<T>(parse(bytes), context);
}

enum class Format {
    Compact,
    Pretty, // two-space indent, one key per line
};

// Writes keys of every object sorted, forward slashes unescaped, whole
// numbers exactly, other numbers in their shortest round-trip form.
QByteArray serialize(const QJsonValue& value, Format format = Format::Compact);

template <typename T>
QByteArray encodeBytes(const T& value, Format format = Format::Compact, Context context = {})
{
    return serialize(encode(value, context), format);
}

} // namespace tt::json
