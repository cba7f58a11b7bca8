// The strict JSON reader on any text: its syntax check against Qt's parser
// and a plain grammar, then every value of an accepted document read the
// way the codecs read it (straight from the checked bytes) against Qt's tree.

#include "json_oracle.h"

#include <QCborValue>

namespace {

using namespace tt;

// A value of any kind, read from the text by the codecs' own walks.
struct AnyValue {
    QJsonValue value;
};

} // namespace

template <>
struct tt::json::Codec<AnyValue> {
    static AnyValue decode(const QJsonValue& v, const QString&, const Context&) { return AnyValue{v}; }

    static AnyValue read(const TextValue& v)
    {
        if (v.isObject()) {
            const ObjectReader reader(v);
            // The keys as Qt reads this object's own text (found through
            // the walk's end of the value); each value found by the reader.
            QJsonObject object;
            const QJsonObject& keys = reader.object();
            for (auto it = keys.begin(); it != keys.end(); ++it) {
                const std::optional<AnyValue> member = reader.optional<AnyValue>(it.key());
                tt::fuzz::require(member.has_value() == reader.contains(it.key()), "contains() and optional() disagree");
                object.insert(it.key(), member ? member->value : QJsonValue(QJsonValue::Null));
            }
            return AnyValue{object};
        }
        if (v.isArray()) {
            QJsonArray array;
            v.forEachElement([&array](const TextValue& item) { array.append(read(item).value); });
            tt::fuzz::require(array.size() == v.arraySize(), "arraySize() and the elements walked disagree");
            return AnyValue{array};
        }
        if (v.isString()) {
            std::u16string scratch;
            const QString text = v.string();
            tt::fuzz::require(v.stringInto(scratch) == text, "string() and stringInto() disagree", text);
            tt::fuzz::require(v.utf8() == text.toUtf8(), "utf8() and string() disagree", text);
            return AnyValue{text};
        }
        if (v.isNumber()) {
            if (const auto integer = v.exactInteger()) {
                return AnyValue{QJsonValue(*integer)};
            }
            return AnyValue{QJsonValue(v.number())};
        }
        if (v.isBool()) {
            return AnyValue{v.boolean()};
        }
        tt::fuzz::require(v.isNull(), "a value of no kind");
        return AnyValue{QJsonValue(QJsonValue::Null)};
    }
};

namespace {

QString shown(const QJsonValue& v)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

void requireSame(const QJsonValue& fromText, const QJsonValue& fromQt)
{
    const auto differ = [&] { tt::fuzz::finding("a value read from the text differs from Qt's", shown(fromText) + QStringLiteral(" / ") + shown(fromQt)); };
    if (fromText.type() != fromQt.type()) {
        differ();
    }
    switch (fromQt.type()) {
    case QJsonValue::Object: {
        const QJsonObject a = fromText.toObject();
        const QJsonObject b = fromQt.toObject();
        if (a.keys() != b.keys()) {
            differ();
        }
        for (auto it = b.begin(); it != b.end(); ++it) {
            requireSame(a.value(it.key()), it.value());
        }
        break;
    }
    case QJsonValue::Array: {
        const QJsonArray a = fromText.toArray();
        const QJsonArray b = fromQt.toArray();
        if (a.size() != b.size()) {
            differ();
        }
        for (qsizetype i = 0; i < b.size(); ++i) {
            requireSame(a.at(i), b.at(i));
        }
        break;
    }
    case QJsonValue::Double: {
        const QCborValue a = QCborValue::fromJsonValue(fromText);
        const QCborValue b = QCborValue::fromJsonValue(fromQt);
        // Qt keeps whole numbers as integers, beyond 2^53 too.
        if (a.isInteger() && b.isInteger() ? a.toInteger() != b.toInteger() : fromText.toDouble() != fromQt.toDouble()) {
            differ();
        }
        break;
    }
    default:
        if (fromText != fromQt) {
            differ();
        }
    }
}

} // namespace

TT_FUZZ_QUIET_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = tt::fuzz::bytesOf(data, size);
    const std::optional<QJsonValue> tree = tt::fuzz::checkSyntax(bytes);
    if (!tree) {
        return 0;
    }
    std::optional<QJsonValue> fromText;
    try {
        fromText = json::CheckedText(bytes).decode<AnyValue>().value;
    } catch (const json::DecodingError& error) {
        tt::fuzz::finding("walking checked text failed", error.errorDescription());
    }
    if (!tt::fuzz::markOpensString(bytes)) {
        requireSame(*fromText, *tree);
    }
    return 0;
}
