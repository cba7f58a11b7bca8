#include "core/library/library_service.h"

#include "core/async/handled_failure.h"
#include "core/models/orlin_error.h"
#include "core/notion/notion_request.h"
#include "core/services/settings_service.h"
#include "core/text/text.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <exception>
#include <utility>

namespace tt {

// The open pages of both databases under their keys, in listing order. A
// record that takes a page removes it at once, so that no later record can
// match it.
class LibraryService::PageIndex {
public:
    // A page whose key is already present replaces the earlier one in place.
    void insert(const NotionListItem& item)
    {
        const QString key = normalizedPageID(item.id);
        if (const auto found = positions_.constFind(key); found != positions_.cend()) {
            pages_[*found] = item;
            return;
        }
        positions_.insert(key, pages_.size());
        pages_.emplace_back(item);
        keys_.push_back(key);
    }

    std::optional<NotionListItem> take(const QString& key)
    {
        const auto found = positions_.constFind(key);
        if (found == positions_.cend()) {
            return std::nullopt;
        }
        std::optional<NotionListItem> page = std::exchange(pages_[*found], std::nullopt);
        positions_.erase(found);
        return page;
    }

    // Pages that a record of this pass is linked to belong to that record:
    // no other record takes one by matching.
    void claim(const QString& key) { claimed_.insert(key); }

    // The pages still present that no record is linked to, in listing order.
    std::vector<const NotionListItem*> unclaimed() const
    {
        std::vector<const NotionListItem*> result;
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            if (pages_[i] && !claimed_.contains(keys_[i])) {
                result.push_back(&*pages_[i]);
            }
        }
        return result;
    }

private:
    std::vector<std::optional<NotionListItem>> pages_;
    std::vector<QString> keys_;
    QHash<QString, std::size_t> positions_;
    QSet<QString> claimed_;
};

namespace {

bool isClosed(const CloudRecord& record)
{
    return record.deletedAt.has_value() || record.isDone();
}

QString trimmedSource(const CloudRecord& record)
{
    return text::trimmed(record.source.sourceURL ? record.source.sourceURL->text() : QString());
}

// Type, title and trimmed source: what identifies a record's page when the
// record does not know it yet.
bool sameIdentity(const CloudRecord& record, const NotionListItem& page)
{
    return page.type == record.type && text::canonicallyEqual(page.title, record.title)
        && text::canonicallyEqual(text::trimmed(page.source), trimmedSource(record));
}

// Digits and letters a-f, also in their full-width forms, as ASCII lower case;
// zero for anything else.
char16_t asciiHexDigit(char32_t c)
{
    if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f')) {
        return char16_t(c);
    }
    if (c >= U'A' && c <= U'F') {
        return char16_t(c - U'A' + U'a');
    }
    if (c >= U'\uFF10' && c <= U'\uFF19') {
        return char16_t(c - U'\uFF10' + U'0');
    }
    if (c >= U'\uFF21' && c <= U'\uFF26') {
        return char16_t(c - U'\uFF21' + U'a');
    }
    if (c >= U'\uFF41' && c <= U'\uFF46') {
        return char16_t(c - U'\uFF41' + U'a');
    }
    return 0;
}

} // namespace

LibraryService::LibraryService(std::shared_ptr<CaptureRepository> repository,
                               std::shared_ptr<CredentialStore> credentialStore,
                               std::shared_ptr<NotionServicing> notion, QTimeZone timeZone)
    : repository_(std::move(repository)),
      credentialStore_(std::move(credentialStore)),
      notion_(std::move(notion)),
      timeZone_(std::move(timeZone))
{
}

QString LibraryService::normalizedPageID(const QString& pageIDOrURL)
{
    // The page the Notion client would address: for a link only its last path
    // segment counts, so a query such as "?pvs=4" cannot shift the digits and
    // make a record miss its own page (and get a second one).
    try {
        return notion::normalizeIdentifier(pageIDOrURL).remove(u'-');
    } catch (const OrlinError&) {
        // Quiet on purpose: nothing failed, the digits are read here instead.
        // Too few ASCII digits for the client. Full-width digits are folded
        // to ASCII: a key that kept them would never meet the listed page,
        // whose id Notion writes in ASCII.
        QString digits;
        for (const char32_t c : pageIDOrURL.toUcs4()) {
            if (const char16_t digit = asciiHexDigit(c)) {
                digits.append(QChar(digit));
            }
        }
        return digits.right(32);
    }
}

QCoro::Task<DestinationSet> LibraryService::connection()
{
    const StoreDocument document = co_await repository_->load();
    if (!document.destinations) {
        throw OrlinError::destinationNotConfigured();
    }
    co_return *document.destinations;
}

QCoro::Task<QString> LibraryService::requiredToken()
{
    const std::optional<QString> token = co_await credentialStore_->readToken();
    // Blanks count as a token: whether it works is Notion's answer.
    if (!token || token->isEmpty()) {
        throw OrlinError::credentialNotFound();
    }
    co_return *token;
}

QCoro::Task<LibraryService::UpdateContext> LibraryService::updateContext(CaptureType type)
{
    const DestinationSet destinations = co_await connection();
    QString token = co_await requiredToken();
    co_return UpdateContext{destinations.destination(type), std::move(token)};
}

QCoro::Task<LibraryExport> LibraryService::fetchBoth(DestinationSet destinations, QString token, bool includeDone)
{
    // Both reads start here and run side by side.
    QCoro::Task<std::vector<NotionListItem>> taskFetch =
        notion_->fetchItems(CaptureType::task, destinations.tasks, token, includeDone);
    QCoro::Task<std::vector<NotionListItem>> bookmarkFetch =
        notion_->fetchItems(CaptureType::bookmark, destinations.bookmarks, token, includeDone);

    LibraryExport result;
    std::exception_ptr taskError;
    try {
        result.tasks = co_await std::move(taskFetch);
    } catch (...) {
        taskError = std::current_exception();
    }
    if (taskError) {
        // A request in flight cannot be abandoned; it is waited for so that
        // nothing outlives this call, and whatever it brings is dropped.
        try {
            co_await std::move(bookmarkFetch);
        } catch (...) {
            logHandledFailure(servicesLog(), "fetch the bookmarks beside tasks that failed");
        }
        std::rethrow_exception(taskError);
    }
    result.bookmarks = co_await std::move(bookmarkFetch);
    co_return result;
}

QCoro::Task<LibraryExport> LibraryService::loadAll()
{
    const DestinationSet destinations = co_await connection();
    const QString token = co_await requiredToken();
    co_return co_await fetchBoth(destinations, token, true);
}

QCoro::Task<std::optional<LibraryExport>> LibraryService::loadNotionExportIfConfigured()
{
    const bool configured = co_await isNotionConfigured();
    if (!configured) {
        co_return std::nullopt;
    }
    co_return co_await loadAll();
}

QCoro::Task<bool> LibraryService::isNotionConfigured()
{
    bool hasDestinations = false;
    try {
        const StoreDocument document = co_await repository_->load();
        hasDestinations = document.destinations.has_value();
    } catch (...) {
        logHandledFailure(servicesLog(), "read the Notion destinations");
        co_return false;
    }
    if (!hasDestinations) {
        co_return false;
    }
    co_return co_await holdsNotionToken(*credentialStore_);
}

QCoro::Task<void> LibraryService::setDone(QString pageID, bool isDone)
{
    const QString token = co_await requiredToken();
    co_await notion_->setDone(std::move(pageID), isDone, token);
}

QCoro::Task<void> LibraryService::deletePage(QString pageID)
{
    const QString token = co_await requiredToken();
    co_await notion_->deletePage(std::move(pageID), token);
}

QCoro::Task<void> LibraryService::updateTaskPriority(QString pageID, TaskPriority priority)
{
    const UpdateContext context = co_await updateContext(CaptureType::task);
    co_await notion_->updateTaskPriority(std::move(pageID), context.destination, priority, context.token);
}

QCoro::Task<void> LibraryService::updateTaskDueDate(QString pageID, std::optional<QDateTime> dueDate)
{
    const UpdateContext context = co_await updateContext(CaptureType::task);
    co_await notion_->updateTaskDueDate(std::move(pageID), context.destination, std::move(dueDate), context.token);
}

QCoro::Task<void> LibraryService::updateTaskProgress(QString pageID, TaskProgress progress)
{
    const UpdateContext context = co_await updateContext(CaptureType::task);
    co_await notion_->updateTaskProgress(std::move(pageID), context.destination, progress, context.token);
}

QCoro::Task<void> LibraryService::updateLabels(QString pageID, CaptureType type, std::vector<RecordLabel> labels)
{
    const UpdateContext context = co_await updateContext(type);
    co_await notion_->updateLabels(std::move(pageID), context.destination, std::move(labels), context.token);
}

QCoro::Task<void> LibraryService::updateDetails(QString pageID, RecordDetailsUpdate details)
{
    const UpdateContext context = co_await updateContext(details.type);
    co_await notion_->updateDetails(std::move(pageID), context.destination, std::move(details), context.token);
}

QCoro::Task<NotionReconciliationResult> LibraryService::reconcileCloudRecords(std::vector<CloudRecord> records)
{
    // Two passes over the same records would each find the same record
    // without a page and each create one; the second pass waits and then
    // finds the first one's page by matching.
    const AsyncLockGuard guard = co_await reconcileMutex_.lock();
    co_return co_await reconcile(std::move(records));
}

QCoro::Task<NotionReconciliationResult> LibraryService::reconcile(std::vector<CloudRecord> records)
{
    const DestinationSet destinations = co_await connection();
    const QString token = co_await requiredToken();
    const LibraryExport open = co_await fetchBoth(destinations, token, false);

    PageIndex index;
    for (const NotionListItem& item : open.tasks) {
        index.insert(item);
    }
    for (const NotionListItem& item : open.bookmarks) {
        index.insert(item);
    }
    for (const CloudRecord& record : records) {
        if (record.notionPageID) {
            index.claim(normalizedPageID(*record.notionPageID));
        }
    }

    std::stable_sort(records.begin(), records.end(),
                     [](const CloudRecord& a, const CloudRecord& b) { return a.createdAt < b.createdAt; });

    NotionReconciliationResult result;

    // Links the record to a page it matched and rewrites the page unless it
    // already mirrors the record.
    const auto adopt = [&](const CloudRecord& record, const NotionListItem& page,
                           const DestinationConfiguration& destination) -> QCoro::Task<void> {
        result.linkedRecords.insert_or_assign(record.id, NotionPageReference{page.id, page.url});
        if (!matches(record, page)) {
            co_await notion_->reconcilePage(page.id, destination, record, token);
            ++result.updatedCount;
        }
    };
    const auto create = [&](const CloudRecord& record,
                            const DestinationConfiguration& destination) -> QCoro::Task<void> {
        const NotionPageReference created = co_await notion_->deliver(record.capture(), destination, token);
        result.linkedRecords.insert_or_assign(record.id, created);
        ++result.createdCount;
    };
    // The page a record may take by its identity, removed from the index.
    const auto takeMatch = [&](const CloudRecord& record) -> std::optional<NotionListItem> {
        const NotionListItem* match = uniqueMatch(record, index);
        return match ? index.take(normalizedPageID(match->id)) : std::nullopt;
    };

    for (const CloudRecord& record : records) {
        const DestinationConfiguration destination = destinations.destination(record.type);

        if (!record.notionPageID) {
            if (isClosed(record)) {
                continue;
            }
            if (const std::optional<NotionListItem> page = takeMatch(record)) {
                co_await adopt(record, *page, destination);
            } else {
                co_await create(record, destination);
            }
            continue;
        }

        const std::optional<NotionListItem> page = index.take(normalizedPageID(*record.notionPageID));
        if (isClosed(record)) {
            if (!page) {
                continue;
            }
            // The listed id: the stored one may be in a form only our key reads.
            if (record.deletedAt) {
                co_await notion_->deletePage(page->id, token);
            } else {
                co_await notion_->setDone(page->id, true, token);
            }
            ++result.completedCount;
            continue;
        }

        if (page) {
            if (!matches(record, *page)) {
                co_await notion_->reconcilePage(page->id, destination, record, token);
                ++result.updatedCount;
            }
            continue;
        }

        // Not among the open pages: done in Notion, beyond the listing, taken
        // by an older record, or gone. Only the rewrite can tell.
        bool pageGone = false;
        try {
            co_await notion_->reconcilePage(*record.notionPageID, destination, record, token);
            ++result.updatedCount;
        } catch (const OrlinError& error) {
            if (error.kind() != OrlinError::Case::destinationNotFound) {
                throw;
            }
            pageGone = true;
        }
        if (!pageGone) {
            continue;
        }
        // A pass that failed after creating this record's new page did not
        // report it; taking that page keeps a retry from making another one.
        if (const std::optional<NotionListItem> match = takeMatch(record)) {
            co_await adopt(record, *match, destination);
        } else {
            co_await create(record, destination);
        }
    }

    // Pages no record took are left as they are: without a record known to
    // be done there is nothing to say the user's open page is.

    // The pages are written already; a schema left untidy is no reason to
    // withhold the links.
    try {
        co_await notion_->repairGeneratedSchema(destinations.tasks, CaptureType::task, token);
    } catch (...) {
        logHandledFailure(servicesLog(), "tidy the tasks database's schema");
    }
    try {
        co_await notion_->repairGeneratedSchema(destinations.bookmarks, CaptureType::bookmark, token);
    } catch (...) {
        logHandledFailure(servicesLog(), "tidy the bookmarks database's schema");
    }

    co_return result;
}

const NotionListItem* LibraryService::uniqueMatch(const CloudRecord& record, const PageIndex& index)
{
    const NotionListItem* candidate = nullptr;
    for (const NotionListItem* page : index.unclaimed()) {
        if (sameIdentity(record, *page)) {
            if (candidate) {
                return nullptr;
            }
            candidate = page;
        }
    }
    return candidate;
}

bool LibraryService::matches(const CloudRecord& record, const NotionListItem& page) const
{
    if (!sameIdentity(record, page) || page.labels != record.recordLabels() || page.isDone) {
        return false;
    }
    if (record.type == CaptureType::bookmark) {
        return true;
    }
    return text::canonicallyEqual(page.notes, record.body) && sameDay(page.dueDate, record.dueDate)
        && page.priority == record.priority && page.progress == record.progress;
}

bool LibraryService::sameDay(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) const
{
    if (!a || !b) {
        return !a && !b;
    }
    return a->toTimeZone(timeZone_).date() == b->toTimeZone(timeZone_).date();
}

} // namespace tt
