#pragma once

// The exact JSON bodies the Notion client sends. Every make…Body function
// returns compact JSON with the keys of every object in ascending order and
// arrays in the order built; it sends nothing itself.
//
// Page properties are addressed by the property ids of the destination's
// property map, except Done and Labels (always by name) and Progress (by name
// when the map has no progress reference).
//
// Functions that write a due date take the zone whose calendar day is sent;
// callers pass nothing and get the user's current zone.

#include "core/models/capture.h"
#include "core/models/cloud_record.h"
#include "core/models/library_items.h"
#include "core/models/notion_destinations.h"
#include "core/url/url.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>
#include <vector>

namespace tt::NotionPayloadBuilder {

inline constexpr char kTasksDatabaseTitle[] = "TackTrove Tasks";
inline constexpr char kBookmarksDatabaseTitle[] = "TackTrove Bookmarks";

// Notion accepts at most this many UTF-16 code units in one text piece and
// at most this many pieces in one property.
inline constexpr qsizetype kMaxTextPieceLength = 2000;
inline constexpr qsizetype kMaxTextPieces = 100;

// ---- database creation, search, query ----------------------------------

QByteArray makeCreateTasksDatabaseBody(const QString& parentPageID);
QByteArray makeCreateBookmarksDatabaseBody(const QString& parentPageID);
QByteArray makeDatabaseSearchBody(const QString& title);
// Not-done pages, newest first; with `includeDone` the same without the filter.
// The "start_cursor" key is present only with a cursor.
QByteArray makeDataSourceQueryBody(const std::optional<QString>& startCursor, bool includeDone = false);

// ---- pages ---------------------------------------------------------------
// Page bodies fail with OrlinError::contentTooLong when a text needs more
// than 100 pieces, and a task body with OrlinError::incompatibleSchema (no
// issues) when the map lacks the Due Date, Priority or Notes reference.

QByteArray makeCreatePageBody(const Capture& capture, const DestinationConfiguration& destination,
                              const QTimeZone& zone = QTimeZone::systemTimeZone());
// Also fails with OrlinError::invalidTitle for an empty title (not trimmed).
QByteArray makeUpdateDetailsBody(const RecordDetailsUpdate& details, const DestinationConfiguration& destination,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());
QByteArray makeReconcilePageBody(const CloudRecord& record, const DestinationConfiguration& destination,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

QByteArray makeSetDoneBody(bool isDone);
QByteArray makeTrashPageBody();
// Fails with incompatibleSchema when the map has no Priority reference.
QByteArray makeSetTaskPriorityBody(TaskPriority priority, const DestinationConfiguration& destination);
// An absent date clears the property; fails with incompatibleSchema when the
// map has no Due Date reference.
QByteArray makeSetTaskDueDateBody(const std::optional<QDateTime>& dueDate, const DestinationConfiguration& destination,
                                  const QTimeZone& zone = QTimeZone::systemTimeZone());
QByteArray makeSetTaskProgressBody(TaskProgress progress, const QString& propertyID);
QByteArray makeSetLabelsBody(const std::vector<RecordLabel>& labels);

// ---- data-source schema changes ----------------------------------------

QByteArray makeAddCreatedDatePropertyBody();
QByteArray makeAddDonePropertyBody();
QByteArray makeAddProgressPropertyBody();
QByteArray makeAddLabelsPropertyBody();
// Maps the property id to null, which deletes the property.
QByteArray makeRemovePropertyBody(const QString& propertyID);

// ---- the shared pieces ---------------------------------------------------

// Cuts text into pieces of at most 2000 UTF-16 code units, never inside a
// user-perceived character (a single character longer than a piece is cut
// between code points). Empty text gives no pieces.
QStringList textPieces(const QString& text);
// The first piece of `text` (at most 2000 code units, whole characters).
QString leadingPiece(const QString& text);

// Plain rich-text elements of the pieces; more than 100 pieces fail with
// OrlinError::contentTooLong.
QJsonArray richText(const QString& text);
// No URL: nothing; a file URL: its path as plain text; any other URL: one
// link element whose content and address are the URL's leading piece.
QJsonArray sourceRichText(const std::optional<Url>& url);
// {"multi_select": [{"name": …}, …]}, distinct labels sorted by raw value.
QJsonObject labelsValue(const std::vector<RecordLabel>& labels);
QJsonObject progressProperty();
QJsonObject labelsProperty();

} // namespace tt::NotionPayloadBuilder
