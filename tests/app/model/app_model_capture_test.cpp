// Saving new records: the capture panel, the manual entry and the background
// delivery of each new record.

#include "app_model_fixture.h"

#include <QFile>

namespace tt::test {
namespace {

// Builds the answer that a scripted Notion delivery gives. The id is both the page's id and the
// end of its address, so a test can compare it directly with the `notionPageID` a record ends up
// with.
NotionPageReference page(const QString& id)
{
    return NotionPageReference{id, Url::parse(QStringLiteral("https://www.notion.so/") + id)};
}

// Looks only at the background delivery queue. A save that is still running is not seen here, so
// the tests run `confirm` or `createManual` to its end first and then settle on this.
bool idle(AppModel& model) { return model.recordDeliveryQueue().jobCount() == 0; }

// The form of a record's id under which its attachments are filed: no braces and upper case. A key
// in another form would name another entry in `TaskAttachmentStore`.
QString upperID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

TEST(AppModelConfirm, withAnAccountSavesLocallyThenPushesInTheBackground)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // Taken after the sign-in and load, so that whatever those sent is left out and the checks
    // below count the traffic of this one save.
    const auto sentBefore = f.transport->sent.size();

    EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Call the bank")))));
    EXPECT_EQ(f.status(), QStringLiteral("Capture saved locally."));
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(f.transport->sent.size(), sentBefore) << "no backend traffic before the save returns";
    ASSERT_EQ(model.captures().size(), 1u);
    ASSERT_EQ(model.notionTasks().size(), 1u);

    // Runs the event loop until the queue has emptied. The job sends its `create` in this stretch,
    // which is why the count was still unchanged right after `confirm`.
    ASSERT_TRUE(settle([&] { return idle(model); }));
    ASSERT_EQ(f.transport->sent.size(), sentBefore + 1);
    EXPECT_EQ(f.transport->sent.back().operation, RecordMutationOperation::create);
    EXPECT_FALSE(model.statusMessage()) << "the successful pass clears the line; Notion is not connected";
    EXPECT_EQ(f.notion->count(ScriptedNotionService::Requirement::deliver), 0);
}

TEST(AppModelConfirm, withAnAccountAndNotionExportsAndLinksThePage)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // The result has to be in place before `confirm`, because the background job asks for it
    // without any further step by the test.
    f.notion->deliverResults.push(page(QStringLiteral("0123456789abcdef0123456789abcdef")));

    EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Read the paper")))));
    ASSERT_TRUE(settle([&] { return idle(model); }));
    EXPECT_EQ(f.status(), QStringLiteral("Saved to TackTrove and exported to Notion."));
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    EXPECT_EQ(model.cloudRecords()[0].record.notionPageID, QStringLiteral("0123456789abcdef0123456789abcdef"));
    // The job sends twice: first the new record, then, once Notion has answered, the record again
    // with its page id. The last mutation is therefore an `update` and no longer the `create`.
    EXPECT_EQ(f.transport->sent.back().operation, RecordMutationOperation::update) << "the link is pushed";
    EXPECT_TRUE(f.captureStore->document.captures.empty()) << "an exported record is not kept as a local capture";
}

TEST(AppModelConfirm, withAnAccountAFailedExportIsReported)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // Every attempt fails here, so the outcome does not depend on how often the job tries. The
    // record itself is already with the backend, and the status line reports the two halves
    // separately.
    f.notion->deliverResults.alwaysFail(OrlinError::transportFailure(QStringLiteral("offline"), false));

    EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Read the paper")))));
    ASSERT_TRUE(settle([&] { return idle(model); }));
    EXPECT_EQ(f.status(), QStringLiteral("Saved to TackTrove. The optional Notion export can be retried later."));
    EXPECT_FALSE(model.cloudRecords()[0].record.notionPageID);
}

TEST(AppModelConfirm, aRateLimitedExportStaysQueuedAndIsSentAgainByItself)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // Three answers in a row: a rate limit that names a wait, one that names none, and then a
    // page. Both kinds of limit must keep the job in the queue, so `deliver` is called 3 times and
    // the third call links the page.
    f.notion->deliverResults.pushError(OrlinError::rateLimited(1.0));
    f.notion->deliverResults.pushError(OrlinError::rateLimited(std::nullopt));
    f.notion->deliverResults.push(page(QStringLiteral("0123456789abcdef0123456789abcdef")));

    EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Filed by an agent")))));
    ASSERT_TRUE(settle([&] { return idle(model); }));
    EXPECT_EQ(f.notion->count(ScriptedNotionService::Requirement::deliver), 3);
    EXPECT_EQ(model.cloudRecords()[0].record.notionPageID, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(f.status(), QStringLiteral("Saved to TackTrove and exported to Notion."));
}

TEST(AppModelConfirm, anExportThatMayHaveMadeAPageIsNotSentAgain)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // After an ambiguous answer the page may exist already, and a second call could file the same
    // record twice. One call and no link is the expected end, even though the job is finished.
    f.notion->deliverResults.pushError(OrlinError::ambiguousDelivery());

    EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Filed once")))));
    ASSERT_TRUE(settle([&] { return idle(model); }));
    EXPECT_EQ(f.notion->count(ScriptedNotionService::Requirement::deliver), 1);
    EXPECT_FALSE(model.cloudRecords()[0].record.notionPageID);
}

TEST(AppModelConfirm, aRecordLinkedMeanwhileIsNotExportedAgain)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    const UserAccount user = account(1);
    f.signedInLoad(user);
    // Stops the job at its push to the backend. The record is saved by then but not yet exported,
    // which opens the gap in which the link from elsewhere can arrive.
    f.transport->holdNextApply();
    EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Linked elsewhere")))));
    ASSERT_TRUE(settle([&] { return f.transport->isHolding(); }));

    // A second service over the same account store and not over the model, so the link is written
    // behind the job's back. The job has to notice it between its push and its export.
    CloudRecordService other(f.accountStore(user), f.clock, f.uuids);
    runTask(other.linkNotionPage(model.cloudRecords()[0].record.id, QStringLiteral("fedcba9876543210fedcba9876543210"),
                                 std::nullopt));
    f.transport->release();
    ASSERT_TRUE(settle([&] { return idle(model); }));
    EXPECT_EQ(f.notion->count(ScriptedNotionService::Requirement::deliver), 0);
}

TEST(AppModelConfirm, detachingTheAccountStopsTheJobBeforeTheExport)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    // Holds the push so that the job is certainly unfinished when the account changes.
    f.transport->holdNextApply();
    EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Before sign-out")))));
    ASSERT_TRUE(settle([&] { return f.transport->isHolding(); }));

    f.signedInLoad(account(2)); // attaching another account detaches the first
    EXPECT_EQ(model.recordDeliveryQueue().jobCount(), 0u);
    // The held answer arrives only after the queue was emptied. Draining the events gives the rest
    // of the old job every chance to run, so a count of 0 shows that it stopped and was not merely
    // late.
    f.transport->release();
    drainEvents();
    EXPECT_EQ(f.notion->count(ScriptedNotionService::Requirement::deliver), 0);
}

TEST(AppModelConfirm, withoutAnAccountDeliversToNotionWhileTheUserWaits)
{
    struct Case {
        const char* name;
        bool notionAnswers;
        QString status;
        DeliveryState stored; // checked when Notion answered
    };
    for (const Case& c : std::vector<Case>{
             {"delivered", true, QStringLiteral("Saved to Notion."), DeliveryState::delivered},
             {"unreachable", false,
              QStringLiteral("Capture saved in TackTrove. The optional Notion export can be retried later."),
              DeliveryState::pending},
         }) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.connectNotion();
        AppModel& model = f.build();
        runTask(model.load());
        if (c.notionAnswers) {
            f.notion->deliverResults.push(page(QStringLiteral("0123456789abcdef0123456789abcdef")));
            // Answers however many library fetches follow the delivery with an empty result, so
            // that the test does not depend on their number.
            f.notion->fetchResults.always({});
        } else {
            f.notion->deliverResults.alwaysFail(OrlinError::transportFailure(QStringLiteral("offline")));
        }
        // `f.status()` shows only the latest line, and the "Exporting" line is replaced before
        // `confirm` returns. Each change is therefore recorded as it is signalled; a signal that
        // leaves the line as it was adds nothing.
        std::vector<QString> statuses;
        QObject::connect(&model, &AppModel::changed, [&] {
            if (model.statusMessage() && (statuses.empty() || statuses.back() != *model.statusMessage()))
                statuses.push_back(*model.statusMessage());
        });
        EXPECT_TRUE(runTask(model.confirm(draft(QStringLiteral("Signed out")))));
        EXPECT_EQ(f.status(), c.status);
        EXPECT_FALSE(model.isBusy());
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.front(), QStringLiteral("Capture saved locally. Exporting to Notion\u2026"));
        // Signed out, the capture stays in the local store in both cases, unlike an exported
        // record of an account.
        ASSERT_EQ(f.captureStore->document.captures.size(), 1u);
        if (c.notionAnswers) {
            EXPECT_EQ(f.captureStore->document.captures[0].delivery, c.stored);
        }
    }
}

TEST(AppModelConfirm, anInvalidDraftSavesNothingAndShowsTheSafeMessage)
{
    // The two ways of saving use different stores, so the title of blanks is tried on both.
    // Neither store, nor the queue, may hold anything afterwards.
    for (bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        ModelFixture f;
        AppModel& model = f.build();
        if (signedIn)
            f.signedInLoad(account(1));
        EXPECT_FALSE(runTask(model.confirm(draft(QStringLiteral("   ")))));
        EXPECT_EQ(f.status(), OrlinError::invalidTitle().errorDescription());
        EXPECT_FALSE(model.isBusy());
        EXPECT_TRUE(model.cloudRecords().empty());
        EXPECT_TRUE(f.captureStore->document.captures.empty());
        EXPECT_EQ(model.recordDeliveryQueue().jobCount(), 0u);
    }
}

TEST(AppModelCreateManual, withAnAccountCopiesAttachmentsUnderTheRecordID)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    const QString file = f.dir.filePath(QStringLiteral("notes.txt"));
    {
        // The inner scope closes the file before `createManual` copies it, so that the buffered
        // text is on disk by then.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("hello");
    }
    EXPECT_TRUE(runTask(model.createManual(draft(QStringLiteral("Site"), CaptureType::bookmark), {file})));
    EXPECT_EQ(f.status(), QStringLiteral("Bookmark saved locally."));
    ASSERT_EQ(model.cloudRecords().size(), 1u);
    const QString key = upperID(model.cloudRecords()[0].record.id);
    // A store of the test's own over the same folder, which sees what the model wrote to disk and
    // nothing the model merely remembers.
    TaskAttachmentStore attachments(f.dir.filePath(QStringLiteral("attachments")));
    ASSERT_EQ(attachments.attachments(key).size(), 1);
    EXPECT_TRUE(attachments.attachments(key)[0].endsWith(QStringLiteral("notes.txt")));
    ASSERT_TRUE(settle([&] { return idle(model); }));
}

// The record exists once the copy of its files fails: the save reports
// that, and the sheet closes, so that a second Create cannot store the
// record twice.
TEST(AppModelCreateManual, aFailedCopyReportsTheSavedRecordWithoutItsAttachments)
{
    for (bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "with an account" : "without an account");
        ModelFixture f;
        if (!signedIn)
            f.connectNotion();
        AppModel& model = f.build();
        const UserAccount user = account(1);
        if (signedIn) {
            f.signedInLoad(user);
        } else {
            runTask(model.load());
            f.notion->deliverResults.alwaysFail(OrlinError::transportFailure(QStringLiteral("offline")));
        }
        // The file was never created, so its copy fails after the record is stored. The result is
        // still true, since true is what closes the sheet.
        EXPECT_TRUE(runTask(
            model.createManual(draft(QStringLiteral("Task")), {f.dir.filePath(QStringLiteral("missing"))})));
        // Without an account the Notion delivery is set to fail as well, yet the line about the
        // attachments is the one that must remain.
        EXPECT_EQ(f.status(), QStringLiteral("Task saved locally, but its attachments could not be copied."));
        EXPECT_FALSE(model.isBusy());
        if (signedIn) {
            EXPECT_EQ(f.accountStore(user)->document.records.size(), 1u);
            EXPECT_EQ(model.cloudRecords().size(), 1u) << "the library lists it at once";
            EXPECT_EQ(model.recordDeliveryQueue().jobCount(), 1u) << "it goes on to the other devices";
        } else {
            EXPECT_EQ(f.captureStore->document.captures.size(), 1u);
        }
        ASSERT_TRUE(settle([&] { return idle(model); }));
    }
}

TEST(AppModelCreateManual, withoutAnAccount)
{
    struct Case {
        const char* name;
        bool delivered;
        QString status;
    };
    for (const Case& c : std::vector<Case>{{"delivered", true, QStringLiteral("Task created in Notion.")},
                                           {"not delivered", false,
                                            QStringLiteral("Saved locally. Open Recent Captures to retry delivery.")}}) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.connectNotion();
        AppModel& model = f.build();
        runTask(model.load());
        const QString pageID = QStringLiteral("0123456789abcdef0123456789abcdef");
        if (c.delivered) {
            f.notion->deliverResults.push(page(pageID));
            f.notion->fetchResults.always({});
        } else {
            f.notion->deliverResults.alwaysFail(OrlinError::transportFailure(QStringLiteral("offline")));
        }
        // An empty file is enough, as only the number of attachments is checked.
        const QString file = f.dir.filePath(QStringLiteral("a.txt"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.close();
        EXPECT_TRUE(runTask(model.createManual(draft(QStringLiteral("Manual")), {file})));
        EXPECT_EQ(f.status(), c.status);
        TaskAttachmentStore attachments(f.dir.filePath(QStringLiteral("attachments")));
        // A delivered task is listed under its Notion page id, an undelivered one under the
        // upper-case id of its capture. Attachments filed under the other id would not be found
        // from the library.
        const QString key = c.delivered ? pageID : upperID(f.captureStore->document.captures[0].id);
        EXPECT_EQ(attachments.attachments(key).size(), 1) << "attachments go under the id the library shows";
    }
}

} // namespace
} // namespace tt::test
