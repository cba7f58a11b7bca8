#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// Helpers shared by the readers of Claude Desktop's and Claude Code's own
// files. Those files belong to other programs and may be half written, huge
// or of an unexpected shape, so every read here is bounded, nothing throws,
// and whatever cannot be read counts as absent.
namespace tt::claude {

// At most `limit` bytes from the start of the file; nothing when the file
// cannot be opened or read. An empty file reads as an empty array.
std::optional<QByteArray> readHead(const QString& path, qint64 limit);

// Appends what the open file holds from its position on until `bytes`
// holds `limit` bytes or the file ends; false on a read error. read() may
// return less than asked for on pipes and special files, so it reads until
// the window is full or the file ends.
bool readWindow(QFile& file, QByteArray& bytes, qint64 limit);

// The immediate entries of a folder, hidden entries skipped, in the order
// the file system returns them; empty when the folder cannot be listed.
QList<QFileInfo> listFolder(const QString& path);

// The pieces between line feed bytes, empty pieces dropped.
QList<QByteArray> splitLines(const QByteArray& bytes);

// One line decoded as a JSON object; nothing for anything else.
std::optional<QJsonObject> decodeObject(const QByteArray& line);

// Strict optional fields: absent or null reads as "no value" (ok), a value
// of another JSON type makes the whole document fail (nullopt outer).
using OptionalString = std::optional<std::optional<QString>>;
using OptionalBool = std::optional<std::optional<bool>>;
using OptionalInt64 = std::optional<std::optional<qint64>>;
OptionalString optionalString(const QJsonObject& object, const QString& key);
OptionalBool optionalBool(const QJsonObject& object, const QString& key);
// Only whole numbers that fit a signed 64-bit integer are accepted.
OptionalInt64 optionalInt64(const QJsonObject& object, const QString& key);
// A required string: present, not null, a string.
std::optional<QString> requiredString(const QJsonObject& object, const QString& key);

} // namespace tt::claude
