#include "app/model/cloud_sync.h"

#include "app/model/model_log.h"
#include "core/async/detached_task.h"
#include "core/persistence/heap_memory.h"
#include "core/services/interfaces/account_record_repository.h"
#include "core/services/interfaces/capture_repository.h"
#include "core/services/interfaces/user_defaults.h"
#include "core/sync/legacy_capture_import.h"
#include "core/sync/cloud_record_service.h"
#include "core/sync/cloud_sync_service.h"
#include "core/text/uuid.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <utility>
#include <span>

namespace tt {

namespace {

const QString kCloudSyncEnabledKey = QStringLiteral("orlin.cloudSyncEnabled");

// What a row shows as a record's source: a web link's text is ASCII, so its
// bytes are shared as they stand; a file's path is decoded.
Utf8Text sourceText(const SourceContext& source)
{
    if (source.sourceURL && !source.sourceURL->isFileUrl())
        return Utf8Text::fromValidUtf8(source.sourceURL->ascii());
    return source.displaySource();
}

} // namespace

CloudSync::CloudSync(ModelPublisher& published, const AttachedAccount& account,
                     std::shared_ptr<CaptureRepository> repository, std::shared_ptr<UserDefaults> defaults,
                     std::shared_ptr<AccessibilityTrust> accessibility, std::shared_ptr<MonotonicClock> clock,
                     Followers followers)
    : published_(published), account_(account), repository_(std::move(repository)), defaults_(std::move(defaults)),
      accessibility_(std::move(accessibility)), clock_(std::move(clock)), followers_(std::move(followers))
{
    waitingChanges_ = new QTimer(this);
    waitingChanges_->setSingleShot(true);
    connect(waitingChanges_, &QTimer::timeout, this, [this] {
        if (account_.syncService)
            runDetached(reconcileCloud(false));
    });
}

CloudSync::~CloudSync()
{
    // The feed ends, and with it the observer; the service starts no pass
    // for a model that is gone; nothing is published any more.
    stopObservation();
    if (account_.syncService)
        account_.syncService->stop();
}

void CloudSync::restoreSettings(ModelState& state, const UserDefaults& defaults)
{
    const QVariant value = defaults.value(kCloudSyncEnabledKey);
    state.cloudSyncEnabled = value.isValid() ? value.toBool() : true;
}

bool CloudSync::isAccessibilityTrusted() const { return accessibility_ && accessibility_->isTrusted(); }

bool CloudSync::ownsRecord(const CloudRecord& record) const
{
    return account_.repository && account_.repository->accountID() == record.ownerID;
}

QCoro::Task<void> CloudSync::refresh()
{
    QPointer<CloudSync> self(this);
    const StoreDocument document = co_await repository_->load();
    if (!self)
        co_return;
    published_.publish(&ModelState::destinations, document.destinations);
    std::vector<Capture> undelivered;
    std::copy_if(document.captures.begin(), document.captures.end(), std::back_inserter(undelivered),
                 [](const Capture& capture) { return capture.delivery != DeliveryState::delivered; });
    if (published_.state().undeliveredCaptures != undelivered)
        published_.publish(&ModelState::undeliveredCaptures, SharedList<Capture>(std::move(undelivered)));
    if (account_.recordService) {
        co_await refreshCloudRecords();
        if (!self)
            co_return;
    }
    published_.publish(&ModelState::accessibilityGranted, isAccessibilityTrusted());
}

QCoro::Task<void> CloudSync::refreshCloudRecords()
{
    QPointer<CloudSync> self(this);
    auto store = account_.repository;
    if (!account_.recordService || !store)
        co_return;
    // The store tells what changed since the published list was made from
    // it, and the next list is made from that one: a record that arrives in
    // a large account costs its own copy, and the lists hold nothing of the
    // store, which changes its document in place.
    const auto follows = [&] {
        return listedStoreRevision_ && listedFrom_.lock() == store
            && published_.state().cloudRecords.revision() == listedRevision_;
    };
    RecordsUpdate update;
    for (int attempt = 0;; ++attempt) {
        // Another refresh may publish while this one waits; after two
        // answers that no longer fit, the whole list is asked for.
        const std::optional<quint64> since = follows() && attempt < 2 ? listedStoreRevision_ : std::nullopt;
        update = co_await store->recordsSince(since);
        if (!self)
            co_return;
        // Another account attached meanwhile: its lists must not show these.
        if (account_.repository != store)
            co_return;
        if (update.whole || (follows() && listedStoreRevision_ == since))
            break;
    }
    if (update.unchanged()) {
        listedStoreRevision_ = update.revision;
        co_return;
    }
    CloudRecordList list = update.whole
        ? CloudRecordList::ofStored(std::move(update.records))
        : published_.state().cloudRecords.updated(std::move(update.records), update.removed);
    listedFrom_ = store;
    listedStoreRevision_ = update.revision;
    listedRevision_ = list.revision();
    published_.publish(&ModelState::cloudRecords, std::move(list));
    std::vector<SynchronizationConflict> open;
    for (SynchronizationConflict& conflict : update.conflicts)
        if (conflict.resolution == ConflictResolution::unresolved)
            open.push_back(std::move(conflict));
    if (published_.state().syncConflicts != open)
        published_.publish(&ModelState::syncConflicts, std::move(open));
    projectIntoLibrary();
}

void CloudSync::requestRefresh()
{
    refreshWanted_ = true;
    if (refreshScheduled_) {
        ++requestsWhileWaiting_;
        return;
    }
    refreshScheduled_ = true;
    // The first change after a quiet spell is shown at once; in a burst the
    // list is made again at most every kRefreshSpacing, whatever the rate,
    // and while the burst goes on, about every two seconds: each list made
    // costs a shown library its rows in view and a redraw, and the requests
    // of the burst wait behind them.
    const qint64 sinceLast = lastRequestedRefresh_ ? (clock_->now() - *lastRequestedRefresh_).count() : kRefreshSpacing.count();
    const auto wait = std::chrono::milliseconds(std::max<qint64>(0, kRefreshSpacing.count() - sinceLast));
    refreshPostponable_ = wait.count() > 0;
    requestsWhileWaiting_ = 0;
    refreshPostponements_ = 0;
    QTimer::singleShot(wait, this, [self = QPointer<CloudSync>(this)] { runDetached(runRequestedRefreshes(self)); });
}

void CloudSync::retryAfterFailedPass()
{
    if (retryScheduled_)
        return;
    retryScheduled_ = true;
    // As long as the first step of a change's back-off, so that the pass
    // finds the change due.
    constexpr std::chrono::seconds kRetryPause{3};
    QTimer::singleShot(kRetryPause, this, [self = QPointer<CloudSync>(this), service = account_.syncService] {
        if (!self)
            return;
        self->retryScheduled_ = false;
        if (self->account_.syncService != service || !self->published_.state().lastCloudSyncFailed)
            return;
        runDetached(self->reconcileCloud(false));
    });
}

void CloudSync::retryWhenDue(std::chrono::milliseconds wait)
{
    // Not sooner than this, should the clock the changes are timed by and
    // the timer's disagree.
    constexpr std::chrono::milliseconds kLeast{200};
    wait = std::max(wait, kLeast);
    if (waitingChanges_->isActive() && waitingChanges_->remainingTimeAsDuration() <= wait)
        return;
    waitingChanges_->start(wait);
}

QCoro::Task<void> CloudSync::runRequestedRefreshes(QPointer<CloudSync> self)
{
    if (self && self->refreshWanted_ && self->refreshPostponable_ && self->requestsWhileWaiting_ > 0
        && self->refreshPostponements_ < kMostRefreshPostponements) {
        self->requestsWhileWaiting_ = 0;
        ++self->refreshPostponements_;
        QTimer::singleShot(kRefreshSpacing, self, [self] { runDetached(runRequestedRefreshes(self)); });
        co_return;
    }
    if (self && self->refreshWanted_) {
        self->refreshWanted_ = false;
        self->lastRequestedRefresh_ = self->clock_->now();
        try {
            co_await self->refreshCloudRecords();
        } catch (...) {
            if (self)
                self->published_.setStatusFor(std::current_exception());
        }
    }
    if (!self)
        co_return;
    self->refreshScheduled_ = false;
    // Asked for again while that one ran: its turn comes after the spacing.
    if (self->refreshWanted_)
        self->requestRefresh();
}

NotionListItem CloudSync::libraryItem(const CloudRecord& record)
{
    // A bookmark's row has no notes: its body is not even shared, which
    // would reach into memory of its own for every bookmark.
    const bool task = record.type == CaptureType::task;
    return NotionListItem::make(uuidText(record.id), record.notionPageURL, record.type, record.title,
                                sourceText(record.source), task ? record.body : Utf8Text(), record.dueDate,
                                record.priority, record.progress, record.recordLabels(), record.done.value_or(false),
                                record.createdAt, record.updatedAt);
}

void CloudSync::projectIntoLibrary()
{
    // The rows follow the records (see libraryRows); rows Notion gave before
    // are not the account's and go.
    const ModelState& state = published_.state();
    if (!state.notionTasks.empty())
        published_.publish(&ModelState::notionTasks, std::vector<NotionListItem>{});
    if (!state.notionBookmarks.empty())
        published_.publish(&ModelState::notionBookmarks, std::vector<NotionListItem>{});
}

TaskProgressList CloudSync::taskProgress() const
{
    const ModelState& state = published_.state();
    TaskProgressList tasks;
    if (!account_.recordService) {
        for (const NotionListItem& row : state.notionTasks)
            if (row.type == CaptureType::task)
                tasks.emplace_back(row.id, row.progress);
        return tasks;
    }
    const CloudRecordList& records = state.cloudRecords;
    // The rows the library shows hold each task's identifier as text
    // already: taking them costs no text made for every task.
    if (const std::optional<SharedList<NotionListItem>> rows = taskRows_.held(records)) {
        tasks.reserve(rows->size());
        for (const NotionListItem& row : *rows)
            tasks.emplace_back(row.id, row.progress);
        return tasks;
    }
    // The list tells each record's type and liveness itself: a bookmark is
    // passed over without reading it.
    tasks.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records.liveAt(i) && records.typeAt(i) == CaptureType::task) {
            const CloudRecord& record = records[i].record;
            tasks.emplace_back(uuidText(record.id), record.progress);
        }
    }
    return tasks;
}

SharedList<NotionListItem> CloudSync::libraryRows(CaptureType type) const
{
    const ModelState& state = published_.state();
    const bool tasks = type == CaptureType::task;
    if (!account_.recordService)
        return tasks ? state.notionTasks : state.notionBookmarks;
    return (tasks ? taskRows_ : bookmarkRows_).get(state.cloudRecords);
}

std::optional<SharedList<NotionListItem>> CloudSync::RecordRows::held(const CloudRecordList& records) const
{
    std::shared_ptr<const SharedList<NotionListItem>::Data> alive = made_.lock();
    if (!alive || records.revision() != source_)
        return std::nullopt;
    return SharedList<NotionListItem>(std::move(alive), revision_, step_);
}

SharedList<NotionListItem> CloudSync::RecordRows::get(const CloudRecordList& records) const
{
    using Rows = SharedList<NotionListItem>;
    if (std::optional<Rows> rows = held(records))
        return std::move(*rows);
    std::shared_ptr<const Rows::Data> alive = made_.lock();
    const auto listed = [&](std::size_t i) {
        return records.liveAt(i) && (records.typeAt(i) == CaptureType::task) == (type_ == CaptureType::task);
    };
    std::optional<Rows> list;
    std::vector<quint64> keys;
    const std::optional<CloudRecordList::Step>& step = records.step();
    // Each list made this way adds a block for its touched rows; past a
    // bound the rows are made afresh, so that the copies the touched rows
    // replaced do not pile up. A burst touches a few hundred records between
    // two lists: followed up to a quarter of the rows, its lists cost the
    // rows it made, not a row for every record.
    const std::size_t mostTouched = std::max<std::size_t>(64, keys_.size() / 4);
    if (alive && step && step->from == source_ && step->touched.size() <= mostTouched && alive->blocks.size() < 64
        && keys_.size() == alive->order.size()) {
        // The untouched records are listed in the order they were, so their
        // rows are taken over in runs, between the touched records' rows.
        // Records and rows are told apart by their keys; only one whose key
        // is a touched one is read.
        Rows::Step made{revision_, {}, true, {}, {}};
        for (const QUuid& id : step->touched)
            made.touched.push_back(uuidText(id));
        const CloudRecordList::Keys touchedKeys(step->touched);
        const auto touched = [&](const QUuid& id) {
            return std::find(step->touched.begin(), step->touched.end(), id) != step->touched.end();
        };
        const auto wasTouched = [&](const NotionListItem* row) {
            return std::find(made.touched.begin(), made.touched.end(), row->id) != made.touched.end();
        };
        // Where the touched rows were, and where their records now stand
        // among the listed ones.
        const std::vector<const NotionListItem*>& earlier = alive->order;
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < earlier.size(); ++i) {
            if (touchedKeys.mayHold(keys_[i]) && wasTouched(earlier[i])) {
                gone.push_back(i);
                made.replaced.push_back(earlier[i]);
            }
        }
        std::vector<std::pair<std::size_t, std::size_t>> arriving; // (listed place, record index)
        std::size_t listedCount = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (!listed(i))
                continue;
            if (touchedKeys.mayHold(records.keyAt(i)) && touched(records[i].record.id))
                arriving.emplace_back(listedCount, i);
            ++listedCount;
        }
        if (listedCount - arriving.size() == earlier.size() - gone.size()) {
            const Rows earlierRows(alive, revision_);
            Rows::Builder rows;
            rows.holdBlocksOf(earlierRows);
            rows.reserve(listedCount);
            keys.reserve(listedCount);
            std::size_t from = 0;
            std::size_t nextGone = 0;
            // Takes over the earlier rows up to the listed place `until`.
            const auto takeUntil = [&](std::size_t until) {
                while (rows.size() < until) {
                    while (nextGone < gone.size() && gone[nextGone] == from) {
                        ++from;
                        ++nextGone;
                    }
                    const std::size_t runEnd = nextGone < gone.size() ? gone[nextGone] : earlier.size();
                    const std::size_t count = std::min(runEnd - from, until - rows.size());
                    if (count == 0)
                        return;
                    rows.keep(std::span(earlier).subspan(from, count));
                    keys.insert(keys.end(), keys_.begin() + std::ptrdiff_t(from), keys_.begin() + std::ptrdiff_t(from + count));
                    from += count;
                }
            };
            for (const auto& [place, index] : arriving) {
                takeUntil(place);
                rows.add(libraryItem(records[index].record));
                keys.push_back(records.keyAt(index));
            }
            takeUntil(listedCount);
            if (rows.size() == listedCount) {
                made.touchedAt = rows.addedAt();
                std::sort(made.replaced.begin(), made.replaced.end());
                list = rows.finish(std::move(made));
            }
        }
    }
    if (!list) {
        std::size_t listedCount = 0;
        for (std::size_t i = 0; i < records.size(); ++i)
            listedCount += listed(i) ? 1 : 0;
        std::vector<NotionListItem> rows;
        rows.reserve(listedCount);
        keys.clear();
        keys.reserve(listedCount);
        // A large account's rows are fresh memory: their block faulted in
        // ahead, instead of a page fault per page written.
        prefaultBlock(rows.data(), listedCount * sizeof(NotionListItem));
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (listed(i)) {
                rows.push_back(libraryItem(records[i].record));
                keys.push_back(records.keyAt(i));
            }
        }
        list = Rows(std::move(rows));
    }
    source_ = records.revision();
    made_ = list->shared();
    keys_ = std::move(keys);
    revision_ = list->revision();
    step_ = list->sharedStep();
    return std::move(*list);
}

QCoro::Task<void> CloudSync::reconcileCloud(bool force)
{
    return reconcilePasses(force, true);
}

QCoro::Task<void> CloudSync::reconcilePasses(bool force, bool listAtOnce)
{
    QPointer<CloudSync> self(this);
    if ((!published_.state().cloudSyncEnabled && !force) || !account_.syncService) {
        try {
            co_await refreshCloudRecords();
        } catch (...) {
            logHandledFailure("list the account's records without a sync");
        }
        co_return;
    }
    if (published_.state().isCloudSyncing) {
        followUpRequested_ = true;
        followUpForced_ = followUpForced_ || force;
        co_return;
    }
    published_.publish(&ModelState::isCloudSyncing, true);
    // The passes of this call belong to the account they started for: once
    // it is detached nothing they return is applied, and the passes of the
    // next account are its own.
    auto service = account_.syncService;
    const auto detached = [&] { return !self || account_.syncService != service; };
    bool passForce = force;
    for (;;) {
        followUpRequested_ = false;
        followUpForced_ = false;
        std::exception_ptr failure;
        try {
            co_await service->reconcile(passForce);
            if (detached())
                co_return;
            // Passes nobody waits for (a burst's pushes, change hints) leave
            // the list to follow once for all of them; the last one of a
            // run of passes still shows what they did before it ends.
            if (listAtOnce || !followUpRequested_) {
                co_await refreshCloudRecords();
                if (detached())
                    co_return;
            } else {
                requestRefresh();
            }
            published_.clearStatusUnlessStorageProblem();
            if (published_.state().lastCloudSyncFailed)
                published_.publish(&ModelState::lastCloudSyncFailed, false);
        } catch (...) {
            failure = std::current_exception();
        }
        if (detached())
            co_return;
        if (failure) {
            try {
                co_await refreshCloudRecords();
            } catch (...) {
                logHandledFailure("list the account's records after a failed sync");
            }
            if (detached())
                co_return;
            published_.setStatusFor(failure);
            published_.publish(&ModelState::lastCloudSyncFailed, true);
            retryAfterFailedPass();
        }
        if (!followUpRequested_)
            break;
        passForce = followUpForced_;
    }
    if (const std::optional<std::chrono::milliseconds> wait = service->untilNextRetry())
        retryWhenDue(*wait);
    published_.publish(&ModelState::isCloudSyncing, false);
}

QCoro::Task<void> CloudSync::reconcileAfterBackgroundChange()
{
    if (!published_.state().cloudSyncEnabled || !account_.syncService) {
        requestRefresh();
        co_return;
    }
    co_await reconcilePasses(false, false);
}

void CloudSync::forgetAccount()
{
    stopObservation();
    waitingChanges_->stop();
    if (account_.syncService)
        account_.syncService->stop();
    followUpRequested_ = false;
    followUpForced_ = false;
    if (published_.state().lastCloudSyncFailed)
        published_.publish(&ModelState::lastCloudSyncFailed, false);
    setChangeFeedDown(false);
    if (published_.state().isCloudSyncing)
        published_.publish(&ModelState::isCloudSyncing, false);
}

void CloudSync::startObservationIfNeeded()
{
    if (!published_.state().cloudSyncEnabled || observation_ || !account_.syncService)
        return;
    auto cancelled = std::make_shared<bool>(false);
    observation_ = cancelled;
    feedStop_ = std::stop_source();
    observeChangeHints(QPointer<CloudSync>(this), account_.syncService, cancelled, feedStop_.get_token(), clock_);
}

void CloudSync::serviceAnswersAgain()
{
    // The feed went down with the service and waits, longer after each
    // try, to be opened again: it is opened now. Its first join counts as a
    // change, so the pass it starts pushes what waited and pulls what
    // changed meanwhile.
    if (!observation_)
        return;
    stopObservation();
    startObservationIfNeeded();
}

void CloudSync::setChangeFeedDown(bool down)
{
    if (published_.state().changeFeedDown != down)
        published_.publish(&ModelState::changeFeedDown, down);
}

void CloudSync::stopObservation()
{
    if (observation_)
        *observation_ = true;
    observation_.reset();
    // Ends the feed the observer waits on, so that it finishes now.
    feedStop_.request_stop();
}

std::chrono::milliseconds CloudSync::observationRetryDelay(int quietAttempts)
{
    constexpr std::chrono::milliseconds kLongest = std::chrono::minutes(5);
    const int doublings = std::max(0, quietAttempts - 1);
    if (doublings >= 9)
        return kLongest;
    return std::min(kLongest, std::chrono::milliseconds(1000LL << doublings));
}

QCoro::Task<void> CloudSync::observeChangeHints(QPointer<CloudSync> self, std::shared_ptr<CloudSyncService> service,
                                                std::shared_ptr<bool> cancelled, std::stop_token feedStop,
                                                std::shared_ptr<MonotonicClock> clock)
{
    // The feed ends when its subscription fails (offline at start) or its
    // connection cannot be made again; while the observation stands it is
    // opened again, after a pause that grows while attempts bring nothing.
    // Every (re)join announces itself with a hint, so the pass it triggers
    // picks up what changed while the feed was down.
    int quietAttempts = 0;
    for (;;) {
        bool delivered = false;
        {
            auto hints = service->changeHints(feedStop);
            auto it = co_await hints.begin();
            while (it != hints.end()) {
                if (*cancelled)
                    co_return;
                const ChangeHint hint = *it;
                if (hint.lost) {
                    if (self)
                        self->setChangeFeedDown(true);
                } else {
                    delivered = true;
                    if (self) {
                        // The round's pass says "Not Synced" until it has
                        // pulled what the feed missed.
                        self->requestHintRound(cancelled, hint.joined);
                        self->setChangeFeedDown(false);
                    }
                }
                co_await ++it;
            }
        }
        if (*cancelled || !self)
            co_return;
        self->setChangeFeedDown(true);
        quietAttempts = delivered ? 0 : quietAttempts + 1;
        co_await clock->sleep(observationRetryDelay(quietAttempts));
        if (*cancelled || !self)
            co_return;
    }
}

void CloudSync::requestHintRound(std::shared_ptr<bool> cancelled, bool sendEveryQueued)
{
    hintRoundForced_ = hintRoundForced_ || sendEveryQueued;
    if (hintRoundRunning_) {
        hintRoundRequested_ = true;
        return;
    }
    runHintRounds(QPointer<CloudSync>(this), std::move(cancelled));
}

QCoro::Task<void> CloudSync::runHintRounds(QPointer<CloudSync> self, std::shared_ptr<bool> cancelled)
{
    self->hintRoundRunning_ = true;
    // A pass that fails ends these rounds, never the handling of hints: the
    // next hint starts a round again.
    std::exception_ptr failure;
    try {
        do {
            self->hintRoundRequested_ = false;
            co_await runPasses(self, std::exchange(self->hintRoundForced_, false), false, cancelled);
            if (!self || *cancelled)
                break;
        } while (self->hintRoundRequested_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->hintRoundRunning_ = false;
    if (failure)
        self->published_.setStatusFor(failure);
    // A round asked for by a newer observation (sync switched off and on
    // while this one ran) still runs.
    if (self->hintRoundRequested_ && self->observation_ && !*self->observation_) {
        self->hintRoundRequested_ = false;
        self->requestHintRound(self->observation_, false);
    } else {
        self->hintRoundRequested_ = false;
        self->hintRoundForced_ = false;
    }
}

QCoro::Task<void> CloudSync::runPasses(QPointer<CloudSync> self, bool force, bool listAtOnce,
                                       std::shared_ptr<bool> cancelled)
{
    const auto ended = [&] { return !self || (cancelled && *cancelled); };
    co_await self->reconcilePasses(force, listAtOnce);
    if (ended())
        co_return;
    const bool linked = co_await self->followers_.reconcileNotion();
    if (ended() || !(linked || force))
        co_return;
    // The second pass pushes the pages Notion linked; what the Notion pass
    // said stays on the status line.
    ModelPublisher::StatusLine remembered = self->published_.statusLine();
    co_await self->reconcilePasses(force, listAtOnce);
    if (ended())
        co_return;
    self->published_.restoreStatus(std::move(remembered));
}

QCoro::Task<void> CloudSync::syncNow()
{
    QPointer<CloudSync> self(this);
    co_await runPasses(self, true, true, nullptr);
    if (!self)
        co_return;
    co_await followers_.reconcileAgentProgress(true);
}

QCoro::Task<void> CloudSync::setCloudSyncEnabled(bool enabled)
{
    if (enabled == published_.state().cloudSyncEnabled)
        co_return;
    published_.publish(&ModelState::cloudSyncEnabled, enabled);
    defaults_->setValue(kCloudSyncEnabledKey, enabled);
    if (enabled) {
        startObservationIfNeeded();
        co_await reconcileCloud(true);
    } else {
        stopObservation();
        setChangeFeedDown(false);
        published_.clearStatusUnlessStorageProblem();
    }
}

bool CloudSync::isSyncedToCloud() const
{
    const ModelState& state = published_.state();
    if (state.authenticationState.kind() != AuthenticationState::Case::authenticated)
        return false;
    if (!account_.syncService || state.isCloudSyncing || !state.syncConflicts.empty() || state.lastCloudSyncFailed
        || state.changeFeedDown)
        return false;
    return syncTally().unsynchronised == 0;
}

QCoro::Task<void> CloudSync::importLegacyRecords()
{
    QPointer<CloudSync> self(this);
    auto migration = account_.legacyMigration;
    if (!migration)
        co_return;
    published_.publish(&ModelState::isBusy, true);
    qint64 imported = 0;
    std::exception_ptr failure;
    try {
        imported = co_await migration->importRecords();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!self)
            co_return;
        published_.publish(&ModelState::showsLegacyImport, false);
        published_.publish(&ModelState::legacyImportCount, qint64(0));
        try {
            co_await refreshCloudRecords();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        if (self) {
            published_.setStatusFor(failure);
            published_.publish(&ModelState::isBusy, false);
        }
        co_return;
    }
    if (!self)
        co_return;
    co_await reconcileCloud(false);
    if (!self)
        co_return;
    published_.setStatus(QStringLiteral("Imported ") + QString::number(imported) +
                         QStringLiteral(" existing record") + (imported == 1 ? QString() : QStringLiteral("s")) +
                         QStringLiteral("."));
    published_.publish(&ModelState::isBusy, false);
}

QCoro::Task<void> CloudSync::resolveConflict(SynchronizationConflict conflict, bool keepLocal)
{
    QPointer<CloudSync> self(this);
    std::exception_ptr failure;
    try {
        if (auto recordService = account_.recordService)
            co_await recordService->resolveConflict(
                conflict.id, keepLocal ? ConflictResolution::restoreLocal : ConflictResolution::keepServer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!self)
            co_return;
        try {
            co_await refreshCloudRecords();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        if (self)
            published_.setStatusFor(failure);
        co_return;
    }
    if (self && keepLocal)
        co_await reconcileCloud(false);
}

std::size_t CloudSync::changesWaiting() const
{
    return syncTally().waiting;
}

const CloudSync::SyncTally& CloudSync::syncTally() const
{
    const CloudRecordList& records = published_.state().cloudRecords;
    if (syncTally_ && syncTally_->revision == records.revision())
        return *syncTally_;
    SyncTally tally;
    tally.revision = records.revision();
    for (const LocalRecordEnvelope& envelope : records) {
        if (envelope.syncState != RecordSyncState::synchronized) {
            ++tally.unsynchronised;
            if (envelope.syncState != RecordSyncState::conflicted)
                ++tally.waiting;
        }
    }
    syncTally_ = tally;
    return *syncTally_;
}

std::optional<RecordSyncState> CloudSync::syncState(const QUuid& recordID) const
{
    for (const LocalRecordEnvelope& envelope : published_.state().cloudRecords)
        if (envelope.record.id == recordID)
            return envelope.syncState;
    return std::nullopt;
}

std::optional<CloudRecord> CloudSync::cloudRecord(const QString& itemID) const
{
    const QUuid id(itemID);
    if (id.isNull())
        return std::nullopt;
    for (const LocalRecordEnvelope& envelope : published_.state().cloudRecords)
        if (envelope.record.id == id)
            return envelope.record;
    return std::nullopt;
}

} // namespace tt
