#include "core/json/json.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>

namespace tt::json {

QString DecodingError::errorDescription() const
{
    const QString where = keyPath_.isEmpty() ? QStringLiteral("the document") : keyPath_;
    return QStringLiteral("Could not decode %1: %2.").arg(where, reason_);
}

QString childPath(const QString& parent, const QString& key)
{
    return parent.isEmpty() ? key : parent + u'.' + key;
}

QString indexPath(const QString& parent, qsizetype index)
{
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
    return v.toString();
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
    const QCborValue cbor = QCborValue::fromJsonValue(v);
    qint64 value = 0;
    if (cbor.isInteger()) {
        value = cbor.toInteger();
    } else {
        const double d = cbor.toDouble();
        // 2^63 is exactly representable; anything at or past it does not fit.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            failType(path, "a whole number");
        }
        value = qint64(d);
    }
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
    : path_(std::move(path)), context_(context)
{
    if (!value.isObject()) {
        failType(path_, "an object");
    }
    object_ = value.toObject();
}

bool ObjectReader::contains(const QString& key) const
{
    const QJsonValue v = object_.value(key);
    return !v.isUndefined() && !v.isNull();
}

namespace {

// Qt's reader takes control characters inside strings as they come; JSON
// allows them only escaped, and a document that breaks that rule is refused.
void refuseRawControlCharacters(const QByteArray& bytes)
{
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!inString) {
            inString = c == '"';
        } else if (c == '\\') {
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
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
        out.append(QByteArray::number(qint64(d)));
        return;
    }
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
        if (pretty && !array.isEmpty()) {
            indent(out, level);
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = v.toObject();
        QStringList keys = object.keys();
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

} // namespace tt::json
