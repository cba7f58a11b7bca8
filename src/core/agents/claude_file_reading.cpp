#include "core/agents/claude_file_reading.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>
#include <cmath>

namespace tt::claude {

std::optional<QByteArray> readHead(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes;
    if (!readWindow(file, bytes, limit))
        return std::nullopt;
    return bytes;
}

bool readWindow(QFile& file, QByteArray& bytes, qint64 limit)
{
    // Each read asks for what the file's size says is left: read() makes a
    // buffer of the size asked for, and the files polled every few seconds
    // are mostly far smaller than their windows. A pipe or special file
    // (size 0) or a file still growing is read a piece at a time.
    constexpr qint64 piece = 4096;
    const qint64 size = file.size();
    while (bytes.size() < limit) {
        const qint64 left = size - file.pos();
        const QByteArray chunk = file.read(std::min<qint64>(limit - bytes.size(), left > 0 ? left : piece));
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return false;
            break;
        }
        bytes.append(chunk);
    }
    return true;
}

QList<QFileInfo> listFolder(const QString& path)
{
    if (path.isEmpty())
        return {};
    QDir dir(path);
    if (!dir.exists())
        return {};
    return dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

QList<QByteArray> splitLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    for (const QByteArray& piece : bytes.split('\n')) {
        if (!piece.isEmpty())
            lines.append(piece);
    }
    return lines;
}

std::optional<QJsonObject> decodeObject(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

OptionalString optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::nullopt;
    return std::optional<QString>(value.toString());
}

OptionalBool optionalBool(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    OptionalBool result;
    if (value.isUndefined() || value.isNull())
        result.emplace(std::nullopt); // present and empty: the key may be left out
    else if (value.isBool())
        result.emplace(value.toBool());
    return result;
}

OptionalInt64 optionalInt64(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<qint64>();
    if (!value.isDouble())
        return std::nullopt;
    // Qt keeps whole numbers that fit 64 bits as integers; anything read as
    // a double is either fractional or out of range.
    if (value.toVariant().typeId() == QMetaType::LongLong)
        return std::optional<qint64>(value.toInteger());
    const double d = value.toDouble();
    if (std::isfinite(d) && std::floor(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
        return std::optional<qint64>(qint64(d));
    return std::nullopt;
}

std::optional<QString> requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace tt::claude
