#pragma once

#include "core/models/account_store_document.h"
#include "core/models/notion_destinations.h"

#include <QUuid>

namespace tt::test {

// The account every realistic document belongs to.
const QUuid& realisticAccount();

// An account document with `records` records as a busy user's account holds
// them: 60-character titles, 500-character bodies (some non-ASCII text and
// emoji), labels, tags, sources with URLs, due dates, Notion links; about
// 1.6 kB each in the store file. The same count gives the same document.
AccountStoreDocument realisticAccountDocument(int records);

// A capture store document with `captures` captures of the same kind, each
// with a couple of delivery attempts, and a Notion connection.
StoreDocument realisticCaptureDocument(int captures);

} // namespace tt::test
