// Record edits from the library window and the productivity metadata
// backfill.

#include "app_model_fixture.h"
#include "core/text/uuid.h"

#include "support/gate.h"

#include <QFile>
#include <QThread>

#include <mutex>

namespace tt::test {
namespace {

using Requirement = ScriptedNotionService::Requirement;

// Thirty-two hexadecimal digits. Tests link a record to this page and later expect the same text
// back as the page id of the Notion calls, or use it as the key of a hand-off.
const QString kPage = QStringLiteral("0123456789abcdef0123456789abcdef");

// The record as the account's store holds it now, or an empty one.
template <typename Store>
CloudRecord storedRecord(const Store& store, const QUuid& id)
{
    // Matches on the id alone and does not look at deletedAt, so a deleted record is found too.
    // The backfill test relies on that to read its tombstone.
    for (const LocalRecordEnvelope& envelope : store.document.records)
        if (envelope.record.id == id)
            return envelope.record;
    return CloudRecord();
}

// Builds a row without writing a record for it. The caller chooses the id: a page id for a row
// known from Notion, or the upper-case text of an unused record id to act as a synchronised row
// whose record is gone.
NotionListItem notionOnly(const QString& id, CaptureType type = CaptureType::task,
                          TaskProgress progress = TaskProgress::notStarted)
{
    return NotionListItem::make(id, std::nullopt, type, QStringLiteral("Notion row"), QString(), QString(),
                                std::nullopt, std::nullopt, progress, {}, false, std::nullopt, std::nullopt);
}

// A signed-in model with one synchronised record, linked to a page when asked.
struct EditFixture : ModelFixture {
    // The account store is looked up by this account's id, so tests that reach into accountStores
    // must go through user.id.
    UserAccount user = account(1);
    QUuid recordID;

    // Leaves the model signed in, with its list holding the one record. With linked false the
    // record has no page, so an edit has nothing to mirror. With notion false there is no Notion
    // connection either, which the validation cases use to look at the local save by itself.
    EditFixture(CaptureType type = CaptureType::task, bool linked = true, bool notion = true,
                std::shared_ptr<FileManager> files = {})
    {
        // Set before build(), like the Notion connection below, because the model is put together
        // there from what the fixture holds at that moment.
        attachmentFiles = std::move(files);
        if (notion)
            connectNotion();
        build();
        signedInLoad(user);
        // Writes to the account's store directly and not through the model, so the record exists
        // without a status message or a delivery started by the model.
        CloudRecordService service(accountStore(user), clock, uuids);
        recordID = runTask(service.create(draft(QStringLiteral("Record"), type))).record.id;
        if (linked)
            runTask(service.linkNotionPage(recordID, kPage, std::nullopt));
        // The model has not heard of the record yet. This pass brings it into the lists that
        // item() reads, and it has to come last so that the page link is part of the row as well.
        runTask(model->reconcileCloud(false));
    }

    // Looks the row up again on each call and returns a copy. Call it after an edit to see the new
    // state; keep an earlier result to play a window that still shows the old one.
    NotionListItem item() const
    {
        // Both lists are searched because the fixture may hold a task or a bookmark. Row ids are
        // the record's UUID in upper case without braces, while QUuid writes lower case, hence the
        // conversion before comparing.
        for (const SharedList<NotionListItem>& list : {model->notionTasks(), model->notionBookmarks()})
            for (const NotionListItem& row : list)
                if (row.id == recordID.toString(QUuid::WithoutBraces).toUpper())
                    return row;
        // A missing row marks the test as failed but does not stop it; the empty item lets the
        // caller run on to its own expectations.
        ADD_FAILURE() << "no row for the record";
        return {};
    }
    // Reads the store's document and not the model's list, so it shows what was really written.
    // Index 0 is enough because the fixture creates a single record, but it must not be called
    // once a test has cleared the records.
    CloudRecord stored() const { return accountStores.at(user.id)->document.records.at(0).record; }
};

// Completion has three effects to check: the store gets done and a completion time, the transport
// gets one change, and Notion is called when the record has a page. Restoring must take the
// completion time away again, not just the flag.
TEST(AppModelEdits, completingAndRestoringASynchronisedTask)
{
    for (bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked" : "not linked");
        EditFixture f(CaptureType::task, linked);
        // Counted after the fixture's own pass, which may have sent the new record. From here the
        // completion must add exactly one, with or without a linked page.
        const auto sent = f.transport->sent.size();
        runTask(f.model->setDone(f.item(), true));
        EXPECT_EQ(f.status(), QStringLiteral("Task marked done."));
        EXPECT_EQ(f.stored().done, true);
        EXPECT_TRUE(f.stored().completedAt);
        EXPECT_EQ(f.transport->sent.size(), sent + 1);
        EXPECT_EQ(f.notion->count(Requirement::setDone), linked ? 1 : 0);
        EXPECT_TRUE(f.model->completingItemIDs().empty());

        // The row is fetched again, so the restore starts from a row that is done. The one from
        // before the completion would still show an open task.
        runTask(f.model->setDone(f.item(), false));
        EXPECT_EQ(f.status(), QStringLiteral("Task restored."));
        EXPECT_EQ(f.stored().done, false);
        EXPECT_FALSE(f.stored().completedAt);
    }
}

// The entry in completingItemIDs is the lock: it is set while the first call is under way, makes a
// second call for the same row return, and must be gone at the end or the row could never be
// completed again.
TEST(AppModelEdits, aSecondCompletionWhileOneRunsIsRefused)
{
    EditFixture f;
    Gate gate;
    f.notion->holdAt(Requirement::setDone, gate);
    // Not awaited. A QCoro task starts running at once, so this call goes ahead until it suspends,
    // and by the time it returns here the id has to be marked.
    auto first = f.model->setDone(f.item(), true);
    ASSERT_TRUE(f.model->completingItemIDs().contains(f.item().id));
    // Finishes although the gate is still closed, which shows that the second call neither waits
    // for the first nor reaches the held Notion call itself.
    runTask(f.model->setDone(f.item(), true));
    gate.open();
    runTask(std::move(first));
    EXPECT_EQ(f.notion->count(Requirement::setDone), 1);
    EXPECT_TRUE(f.model->completingItemIDs().empty());
}

// One fixture carries all the edits in turn, so each also proves that the one before released its
// key; a key left behind would show in the last expectation.
TEST(AppModelEdits, fieldEditsOfASynchronisedTask)
{
    EditFixture f;
    EXPECT_TRUE(runTask(f.model->updateTaskPriority(f.item(), TaskPriority::high)));
    EXPECT_EQ(f.status(), QStringLiteral("Task priority updated."));
    EXPECT_EQ(f.stored().priority, TaskPriority::high);
    EXPECT_EQ(f.notion->count(Requirement::updateTaskPriority), 1);

    // Given in UTC so that the comparison with the stored value does not depend on the time zone
    // of the machine running the test.
    const QDateTime due = QDateTime(QDate(2027, 3, 4), QTime(9, 0), QTimeZone::utc());
    EXPECT_TRUE(runTask(f.model->updateTaskDueDate(f.item(), due)));
    EXPECT_EQ(f.status(), QStringLiteral("Task due date updated."));
    EXPECT_EQ(f.stored().dueDate, due);
    // Here an absent date is an instruction to clear the field, not a sign that nothing changed,
    // and it has a status text of its own.
    EXPECT_TRUE(runTask(f.model->updateTaskDueDate(f.item(), std::nullopt)));
    EXPECT_EQ(f.status(), QStringLiteral("Task due date cleared."));
    EXPECT_FALSE(f.stored().dueDate);

    // Labels are brought into a fixed form before they are saved: work, personal, work becomes
    // personal, work. The duplicate goes and the order no longer depends on the caller. Store and
    // Notion must receive the same normalised list.
    EXPECT_TRUE(runTask(f.model->updateLabels(f.item(), {RecordLabel::work, RecordLabel::personal, RecordLabel::work})));
    EXPECT_EQ(f.status(), QStringLiteral("Labels updated."));
    EXPECT_EQ(f.stored().labels, (std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work}));
    EXPECT_EQ(f.notion->calls(Requirement::updateLabels).back().labels,
              (std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work}));
    EXPECT_TRUE(f.model->updatingTaskFieldKeys().empty());
}

// The refusal is told by the return value alone. The status message is compared with its earlier
// value because these calls must not replace whatever the user is reading.
TEST(AppModelEdits, taskOnlyEditsRefuseABookmarkSilently)
{
    EditFixture f(CaptureType::bookmark);
    const auto before = f.model->statusMessage();
    EXPECT_FALSE(runTask(f.model->updateTaskPriority(f.item(), TaskPriority::high)));
    EXPECT_FALSE(runTask(f.model->updateTaskDueDate(f.item(), std::nullopt)));
    EXPECT_EQ(f.model->statusMessage(), before);
    EXPECT_FALSE(f.stored().priority);
}

// The store is written before Notion is called and is not rolled back when that call fails. The
// edit then returns false with the error as status, although the new priority is saved. The
// updating key must be released on this path too.
TEST(AppModelEdits, aFailingMirrorKeepsTheSavedChange)
{
    EditFixture f;
    f.notion->updateTaskPriorityResults.pushError(OrlinError::transportFailure(QStringLiteral("x")));
    EXPECT_FALSE(runTask(f.model->updateTaskPriority(f.item(), TaskPriority::low)));
    EXPECT_EQ(f.status(), OrlinError::transportFailure(QStringLiteral("x")).errorDescription());
    EXPECT_EQ(f.stored().priority, TaskPriority::low);
    EXPECT_TRUE(f.model->updatingTaskFieldKeys().empty());
}

// Contrast with the failing mirror above: when the pull of a synchronisation pass fails, the edit
// still returns true and keeps its success text, since the change is in the store and can go up
// later.
TEST(AppModelEdits, aFailingPassDoesNotFailTheEdit)
{
    EditFixture f;
    f.transport->pullAnswers.pushError(CommercialError::syncUnavailable());
    EXPECT_TRUE(runTask(f.model->updateTaskPriority(f.item(), TaskPriority::medium)));
    EXPECT_EQ(f.status(), QStringLiteral("Task priority updated."));
}

TEST(AppModelEdits, detailsValidation)
{
    // An absent refusal means the edit is accepted; the expected return value and the expected
    // status are both derived from it.
    struct Case {
        const char* name;
        QString title;
        QString notes;
        QString source;
        std::optional<QString> refusal;
    };
    // Both limits are inclusive, so each is tested on its two sides: 500 characters pass and 501
    // are refused, 100000 pass and 100001 are refused. A web address is accepted without a scheme,
    // and a path when it is absolute.
    const std::vector<Case> cases = {
        {"empty title", QString(), QString(), QString(), QStringLiteral("Enter a name before saving.")},
        {"500 characters", QString(500, QLatin1Char('a')), QString(), QString(), std::nullopt},
        {"501 characters", QString(501, QLatin1Char('a')), QString(), QString(),
         QStringLiteral("Names can contain up to 500 characters.")},
        {"100000 notes", QStringLiteral("T"), QString(100000, QLatin1Char('n')), QString(), std::nullopt},
        {"100001 notes", QStringLiteral("T"), QString(100001, QLatin1Char('n')), QString(),
         QStringLiteral("Notes can contain up to 100,000 characters.")},
        {"two words as source", QStringLiteral("T"), QString(), QStringLiteral("two words"),
         QStringLiteral("Enter a valid web URL or absolute file path.")},
        {"web address", QStringLiteral("T"), QString(), QStringLiteral("example.com/page"), std::nullopt},
        {"file path", QStringLiteral("T"), QString(), QStringLiteral("/tmp/file.txt"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditFixture f(CaptureType::task, false, false);
        // Starts from the row so that just the three fields of the case differ from what is
        // stored. Each case has a fixture of its own, so an accepted edit cannot influence the
        // next case.
        RecordDetailsUpdate details = RecordDetailsUpdate::fromItem(f.item());
        details.title = c.title;
        details.notes = c.notes;
        details.source = c.source;
        const bool ok = runTask(f.model->updateDetails(f.item(), details, std::nullopt));
        EXPECT_EQ(ok, !c.refusal);
        EXPECT_EQ(f.status(), c.refusal.value_or(QStringLiteral("Task updated.")));
        EXPECT_TRUE(f.model->updatingTaskFieldKeys().empty());
        if (ok) {
            EXPECT_EQ(f.stored().title, c.title);
            // A source that was accepted ends up as a URL whether it was a web address or a file
            // path; an empty one leaves the record without a URL.
            EXPECT_EQ(f.stored().source.sourceURL.has_value(), !c.source.isEmpty());
        }
    }
}

// Task fields handed in for a bookmark are dropped without failing the edit. For the files the
// argument decides: no list means leave them alone, an empty list means remove them.
TEST(AppModelEdits, bookmarkDetailsDropTaskFieldsAndAttachmentsFollowTheArgument)
{
    EditFixture f(CaptureType::bookmark, false, false);
    const QString key = f.item().id;
    // A second store object over the folder the model uses. It lets the test plant a file without
    // the model and then check the folder independently of it.
    TaskAttachmentStore attachments(f.dir.filePath(QStringLiteral("attachments")));
    const QString file = f.dir.filePath(QStringLiteral("a.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The file has to exist on disk before the next line, which copies it into the attachment
    // folder; its content does not matter.
    out.close();
    attachments.replaceAttachments(key, {file});

    RecordDetailsUpdate details = RecordDetailsUpdate::fromItem(f.item());
    // These three belong to tasks. The bookmark must come out with an empty body, no due date and
    // no priority, while the edit itself succeeds.
    details.notes = QStringLiteral("ignored");
    details.dueDate = f.clock->now();
    details.priority = TaskPriority::high;
    EXPECT_TRUE(runTask(f.model->updateDetails(f.item(), details, std::nullopt)));
    EXPECT_EQ(f.status(), QStringLiteral("Bookmark updated."));
    EXPECT_EQ(f.stored().body, QString());
    EXPECT_FALSE(f.stored().dueDate);
    EXPECT_FALSE(f.stored().priority);
    EXPECT_EQ(attachments.attachments(key).size(), 1) << "absent list leaves the files";
    EXPECT_EQ(f.model->taskAttachments(key), attachments.attachments(key)) << "what the edit sheet starts from";

    // Differs from the call before in its last argument alone: the optional now holds a list,
    // though an empty one. Treating both alike would either wipe files on an ordinary save or make
    // the last file impossible to remove.
    EXPECT_TRUE(runTask(f.model->updateDetails(f.item(), details, QStringList())));
    EXPECT_TRUE(attachments.attachments(key).isEmpty()) << "an empty list removes them";

    // The details now say task while the row is a bookmark; that mismatch is refused and not
    // turned into a conversion.
    details.type = CaptureType::task;
    EXPECT_FALSE(runTask(f.model->updateDetails(f.item(), details, std::nullopt))) << "the type cannot change";
}

// Copies files as the real calls do and notes the threads they ran on.
class ThreadNotingFiles final : public FileManager {
public:
    // The thread is noted before the copy is tried, so a copy that fails is counted as well. The
    // lock is held during the copy, which also makes copies through this object run one after
    // another.
    void copyFile(const QString& from, const QString& to) override
    {
        const std::lock_guard lock(mutex_);
        threads_.push_back(QThread::currentThread());
        FileManager::copyFile(from, to);
    }
    // Returns a copy made under the lock, so the test can look at it on its own thread while a
    // worker might still be adding entries.
    std::vector<QThread*> threads() const
    {
        const std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    // Guards threads_, which is written on the thread that copies and read by the test. It is
    // mutable so that the const getter can lock it.
    mutable std::mutex mutex_;
    // One entry for each copyFile call, in order. The pointers are for comparing only; a thread
    // noted here may have ended since.
    std::vector<QThread*> threads_;
};

// Creates the file empty, or empties one of that name. It is closed when the QFile goes out of
// scope. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value.
QString emptyFile(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    return path;
}

// The sheet's files are copied once the details are saved, off the main
// thread; a copy that fails does not fail the saved edit, which the status
// line says, and the sheet closes on it.
TEST(AppModelEdits, detailsAttachmentsAreCopiedAfterTheSaveWhichACopyFailureLeavesStanding)
{
    // Shared with the fixture, so the test can still ask which threads were used after the model
    // has done the copying.
    auto files = std::make_shared<ThreadNotingFiles>();
    EditFixture f(CaptureType::task, true, true, files);
    const QString key = f.item().id;

    RecordDetailsUpdate details = RecordDetailsUpdate::fromItem(f.item());
    details.title = QStringLiteral("With a file");
    EXPECT_TRUE(runTask(f.model->updateDetails(f.item(), details, QStringList{emptyFile(f.dir, QStringLiteral("a.txt"))})));
    EXPECT_EQ(f.status(), QStringLiteral("Task updated."));
    EXPECT_EQ(f.model->taskAttachments(key).size(), 1);
    ASSERT_EQ(files->threads().size(), 1u);
    EXPECT_NE(files->threads()[0], QThread::currentThread()) << "copied off the main thread";

    details.title = QStringLiteral("Renamed");
    // The first save has already been mirrored, so the count is taken again here. One more
    // afterwards shows that Notion got the new title although the copy failed.
    const auto mirrored = f.notion->count(Requirement::updateDetails);
    // The first file exists and the second was never created. The list counts as one unit: b.txt
    // must not be added by itself, so the folder goes on holding the single file from the first
    // save.
    EXPECT_TRUE(runTask(f.model->updateDetails(f.item(), details,
                                               QStringList{emptyFile(f.dir, QStringLiteral("b.txt")), f.dir.filePath(QStringLiteral("missing"))})));
    EXPECT_EQ(f.status(), QStringLiteral("Task updated, but its attachments could not be copied."));
    EXPECT_EQ(f.stored().title, QStringLiteral("Renamed"));
    EXPECT_EQ(f.item().title, QStringLiteral("Renamed"));
    EXPECT_EQ(f.notion->count(Requirement::updateDetails), mirrored + 1);
    EXPECT_EQ(f.model->taskAttachments(key).size(), 1) << "the folder stays as it was";
    EXPECT_TRUE(f.model->updatingTaskFieldKeys().empty());
}

// A record deleted since its row was listed (here, or on another device and
// pulled) takes no edit: the edit fails with its own text, nothing is
// written, mirrored or copied, and the row leaves the list. The sheet stays
// open on it, so a second try must fail the same way.
TEST(AppModelEdits, anEditOfARecordDeletedMeanwhileFails)
{
    const QString text = QStringLiteral("This record was deleted, so your changes were not saved.");
    struct Case {
        const char* name;
        // Changes the document directly, behind the model's back, so its list still shows the row
        // when the edit starts.
        std::function<void(AccountStoreDocument&, QDateTime)> remove;
        // Whether the store still knows the record, so that its row's next
        // edit is known for what it is.
        bool tombstone;
    };
    const std::vector<Case> cases = {
        {"deleted by a pull", [](AccountStoreDocument& d, QDateTime now) { d.records.edit(0).record.deletedAt = now; },
         true},
        {"gone from the store", [](AccountStoreDocument& d, QDateTime) { d.records.clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditFixture f;
        // Copied before the record is removed, as an open sheet would hold it. The failing edit
        // takes the row out of the list, so later tries must use this copy.
        const NotionListItem opened = f.item();
        c.remove(f.accountStores.at(f.user.id)->document, f.clock->now());
        // Taken after the removal, so a write counted from here on can only come from the refused
        // edits.
        const auto writes = f.accountStores.at(f.user.id)->writeCount;

        RecordDetailsUpdate details = RecordDetailsUpdate::fromItem(opened);
        details.title = QStringLiteral("Renamed");
        const QStringList files{emptyFile(f.dir, QStringLiteral("a.txt"))};
        EXPECT_FALSE(runTask(f.model->updateDetails(opened, details, files)));
        EXPECT_EQ(f.status(), text);
        EXPECT_TRUE(f.model->taskAttachments(opened.id).isEmpty());
        EXPECT_EQ(f.accountStores.at(f.user.id)->writeCount, writes);
        EXPECT_EQ(f.notion->count(Requirement::updateDetails), 0);
        EXPECT_TRUE(f.model->updatingTaskFieldKeys().empty());
        EXPECT_TRUE(std::none_of(f.model->notionTasks().begin(), f.model->notionTasks().end(),
                                 [&](const NotionListItem& row) { return row.id == opened.id; }));

        // With no tombstone the store cannot tell this id from one it never had, so the repeated
        // edits below are checked for the pulled deletion alone.
        if (!c.tombstone)
            continue;
        // Clears the text left by the first edit. Without this the next expectation would pass
        // even if the priority edit said nothing.
        f.model->setStatusMessage(std::nullopt);
        EXPECT_FALSE(runTask(f.model->updateTaskPriority(opened, TaskPriority::high)));
        EXPECT_EQ(f.status(), text) << "another edit of the row";
        EXPECT_FALSE(runTask(f.model->updateDetails(opened, details, files)));
        EXPECT_EQ(f.status(), text) << "the sheet's second try";
        EXPECT_TRUE(f.model->taskAttachments(opened.id).isEmpty());
        EXPECT_EQ(f.notion->count(Requirement::updateDetails), 0);
        EXPECT_EQ(f.notion->count(Requirement::updateTaskPriority), 0);
        EXPECT_EQ(f.accountStores.at(f.user.id)->writeCount, writes);
    }
}

TEST(AppModelEdits, detailsSaveOnlyWhatTheSheetChanged)
{
    // Runs with and without a page, because the linked save also goes through the Notion mirror
    // and must not overwrite newer values there either.
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked to a page" : "not linked");
        EditFixture f(CaptureType::task, linked, linked);
        // The sheet opens on this copy of the row.
        const NotionListItem opened = f.item();
        // Meanwhile an agent starts on the task and the priority is changed.
        runTask(f.model->receiveAgentProgress(AIProviderKind::codex, opened.id, TaskProgress::working));
        // An ASSERT, as the rest proves nothing unless the store has moved on from what the sheet
        // was opened with.
        ASSERT_EQ(f.stored().progress, TaskProgress::working);
        ASSERT_TRUE(runTask(f.model->updateTaskPriority(f.item(), TaskPriority::high)));

        // The sheet saves a new name with everything else as it was shown.
        RecordDetailsUpdate details = RecordDetailsUpdate::fromItem(opened);
        details.title = QStringLiteral("Renamed");
        // Equal to what the opened row shows, so it must count as unchanged. Saved as it stands,
        // it would undo the high priority set a moment ago.
        details.priority = opened.priority;
        // The opened row is passed, not the current one, because it is the base for telling what
        // the sheet changed. Title differs from it and is written; progress and priority match it
        // and keep their stored values.
        EXPECT_TRUE(runTask(f.model->updateDetails(opened, details, std::nullopt)));
        EXPECT_EQ(f.stored().title, QStringLiteral("Renamed"));
        EXPECT_EQ(f.stored().progress, TaskProgress::working) << "the agent's progress survives";
        EXPECT_EQ(f.stored().priority, TaskPriority::high) << "the other change survives";
        EXPECT_EQ(f.item().progress, TaskProgress::working);
    }
}

// The Recent Captures delete goes by whether an agent is working on the record at that moment. It
// refuses with a status naming the agent, and a report of waiting is enough to lift the refusal.
TEST(AppModelEdits, recentCapturesDeleteWaitsForAWorkingAgent)
{
    EditFixture f(CaptureType::task, false, false);
    Capture capture;
    // The id is the one field filled in, and it is the link between the capture and the account's
    // record.
    capture.id = f.recordID;
    runTask(f.model->receiveAgentProgress(AIProviderKind::codex, f.item().id, TaskProgress::working));
    ASSERT_TRUE(f.model->isAgentWorking(f.recordID));
    runTask(f.model->deleteCapture(capture));
    EXPECT_EQ(f.accountStores.at(f.user.id)->document.records.size(), 1u);
    EXPECT_EQ(f.status(), QStringLiteral("Wait for Codex to finish before deleting."));

    runTask(f.model->receiveAgentProgress(AIProviderKind::codex, f.item().id, TaskProgress::waiting));
    EXPECT_FALSE(f.model->isAgentWorking(f.recordID));
    runTask(f.model->deleteCapture(capture));
    EXPECT_NE(f.status(), QStringLiteral("Wait for Codex to finish before deleting."));
}

// Covers the delete of a row with everything attached to it, of a row whose record does not exist,
// and of a row that says it is being worked on.
TEST(AppModelEdits, deletingRecordsAndNotionOnlyRows)
{
    {
        SCOPED_TRACE("synchronised task with a page");
        EditFixture f;
        // A hand-off stored under the row's id. Deleting the task must remove this entry too, or
        // it would point at a task that is gone.
        f.defaults->setValue(QStringLiteral("orlin.codexTaskThreadAssociations"),
                             QVariantMap{{f.item().id, QStringLiteral("thread-1")}});
        runTask(f.model->deleteItem(f.item()));
        EXPECT_EQ(f.status(), QStringLiteral("Task deleted from TackTrove."));
        EXPECT_TRUE(f.model->notionTasks().empty());
        EXPECT_EQ(f.notion->calls(Requirement::deletePage).back().pageID, kPage);
        EXPECT_TRUE(f.defaults->value(QStringLiteral("orlin.codexTaskThreadAssociations")).toMap().isEmpty());
        EXPECT_TRUE(f.model->deletingItemIDs().empty());
    }
    {
        SCOPED_TRACE("unknown record id");
        EditFixture f;
        // A well-formed record id that no store holds. Deleting it is reported like a normal
        // delete, since the result the user asked for is already there.
        NotionListItem unknown = notionOnly(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        runTask(f.model->deleteItem(unknown));
        EXPECT_EQ(f.status(), QStringLiteral("Task deleted from TackTrove."));
    }
    {
        SCOPED_TRACE("working task");
        EditFixture f;
        NotionListItem working = f.item();
        // Changed in this copy alone; the store knows nothing of it. The refusal is therefore
        // decided from the row that is passed in, and it leaves the status as it was.
        working.progress = TaskProgress::working;
        const auto before = f.model->statusMessage();
        runTask(f.model->deleteItem(working));
        EXPECT_EQ(f.model->statusMessage(), before);
        EXPECT_EQ(f.model->notionTasks().size(), 1u);
    }
}

// Without an account there is no store behind the rows: their ids are page ids, edits go straight
// to Notion, and the model's own rows must show the result.
TEST(AppModelEdits, notionOnlyRowsWhileSignedOut)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    // Answers are handed out in the order they are queued: the first carries the task row and the
    // second the bookmark row.
    f.notion->fetchResults.push({notionOnly(kPage)});
    f.notion->fetchResults.push({notionOnly(QStringLiteral("b"), CaptureType::bookmark)});
    runTask(model.refresh());
    runTask(model.loadLibrary());
    ASSERT_EQ(model.notionTasks().size(), 1u);

    EXPECT_TRUE(runTask(model.updateTaskPriority(model.notionTasks()[0], TaskPriority::high)));
    EXPECT_EQ(model.notionTasks()[0].priority, TaskPriority::high);
    EXPECT_EQ(f.notion->calls(Requirement::updateTaskPriority).back().pageID, kPage);

    runTask(model.setDone(model.notionTasks()[0], true));
    EXPECT_TRUE(model.notionTasks()[0].isDone);
    EXPECT_EQ(f.status(), QStringLiteral("Task marked done."));

    // A row without a record is moved to the Notion trash, which is why the status differs from
    // the one for deleting a synchronised record.
    runTask(model.deleteItem(model.notionBookmarks()[0]));
    EXPECT_EQ(f.status(), QStringLiteral("Bookmark moved to Notion Trash."));
    EXPECT_TRUE(model.notionBookmarks().empty());
}

// ---------------------------------------------------------------- metadata backfill

TEST(AppModelMetadata, backfillsSourceCategoriesAndAgentHelpOnce)
{
    ModelFixture f;
    const UserAccount user = account(1);
    // The records are made before the model exists, so the first signed-in load finds them as old
    // data.
    auto store = f.accountStore(user);
    CloudRecordService service(store, f.clock, f.uuids);
    const auto web = runTask(service.create(draft(QStringLiteral("Web page"))));
    const auto handed = runTask(service.create(draft(QStringLiteral("Handed"))));
    runTask(service.linkNotionPage(handed.record.id, kPage, std::nullopt));
    const auto deleted = runTask(service.create(draft(QStringLiteral("Deleted"))));
    runTask(service.deleteRecord(deleted.record.id));
    // Goes over the deleted record as well, which is still in the store as a tombstone. All three
    // look the same, so only the deletion can explain why one is left alone.
    for (std::size_t i = 0; i < store->document.records.size(); ++i) {
        LocalRecordEnvelope& envelope = store->document.records.edit(i);
        // Written before records kept their source category.
        envelope.record.source.applicationName = QStringLiteral("Safari");
        envelope.record.source.sourceURL = Url::parse(QStringLiteral("https://example.com/a"));
    }
    // Filed under the page id and not the record id. The backfill can match it to the record only
    // through the page link made above.
    f.defaults->setValue(QStringLiteral("orlin.codexTaskThreadAssociations"),
                         QVariantMap{{kPage, QStringLiteral("thread-9")}});

    AppModel& model = f.build(false);
    f.signedInLoad(user);
    auto record = [&](const QUuid& id) { return storedRecord(*store, id); };
    EXPECT_EQ(record(web.record.id).source.applicationName, QStringLiteral("Web"));
    // Accepts both false and unset, as a record without a hand-off need not be marked at all.
    EXPECT_NE(record(web.record.id).aiAssisted, true);
    EXPECT_EQ(record(handed.record.id).aiAssisted, true) << "found through its Notion page";
    EXPECT_EQ(record(deleted.record.id).source.applicationName, QStringLiteral("Safari")) << "tombstones stay";
    // Three records were created and one deleted; the tombstone stays in the store but is not
    // listed.
    EXPECT_EQ(model.cloudRecords().size(), 2u);

    // A second run finds nothing to do.
    const int writes = store->writeCount;
    // Signing in as someone else and back makes the model load this account again. An unchanged
    // write count shows that records already filled in are not written a second time.
    f.signedInLoad(account(2));
    f.signedInLoad(user);
    EXPECT_EQ(store->writeCount, writes);
}

// Each provider's hand-off marks its task, however the task is known to it;
// with no hand-off anywhere, no provider is asked about any task.
TEST(AppModelMetadata, marksTheTaskEachProviderWasHandedAndAsksNoneWithoutHandOffs)
{
    // Names how the provider knows the task: by the record's id or by its Notion page. Each value
    // is one round of the loop with one hand-off, or none.
    enum class Handed { none, codexByRecord, codexByPage, claudeSessionByRecord, claudeCoworkByPage };
    for (const Handed handed : {Handed::none, Handed::codexByRecord, Handed::codexByPage,
                                Handed::claudeSessionByRecord, Handed::claudeCoworkByPage}) {
        SCOPED_TRACE(int(handed));
        ModelFixture f;
        const UserAccount user = account(1);
        auto store = f.accountStore(user);
        CloudRecordService service(store, f.clock, f.uuids);
        // Never handed to anyone, so it shows that a hand-off marks its own task and not the whole
        // store.
        const auto other = runTask(service.create(draft(QStringLiteral("Other"))));
        const auto task = runTask(service.create(draft(QStringLiteral("Handed"))));
        runTask(service.linkNotionPage(task.record.id, kPage, std::nullopt));
        const QString recordKey = uuidText(task.record.id);
        switch (handed) {
        case Handed::none:
            break;
        case Handed::codexByRecord:
        case Handed::codexByPage:
            // The same setting serves both Codex cases; the key alone changes, between the page id
            // and the record's id text.
            f.defaults->setValue(QStringLiteral("orlin.codexTaskThreadAssociations"),
                                 QVariantMap{{handed == Handed::codexByPage ? kPage : recordKey,
                                              QStringLiteral("thread-9")}});
            break;
        case Handed::claudeSessionByRecord:
            // The workspace path is the fixture's temporary folder, so it names a folder that
            // exists.
            f.claude->legacy[recordKey] = {{QStringLiteral("sessionID"), QStringLiteral("session-1")},
                                           {QStringLiteral("workspacePath"), f.dir.path()}};
            break;
        case Handed::claudeCoworkByPage:
            f.claude->cowork.insert(kPage);
            break;
        }

        f.build(false);
        f.signedInLoad(user);
        auto stored = [&](const QUuid& id) { return storedRecord(*store, id); };
        // An unset flag counts as not assisted, so the expectation is true for the four hand-off
        // cases and false for none.
        EXPECT_EQ(stored(task.record.id).aiAssisted.value_or(false), handed != Handed::none);
        EXPECT_FALSE(stored(other.record.id).aiAssisted.value_or(false));
        if (handed == Handed::none) {
            EXPECT_EQ(f.claude->conversationLookups, 0) << "asked about tasks with nothing handed off";
        }
    }
}

} // namespace
} // namespace tt::test
