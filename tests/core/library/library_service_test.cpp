#include "library_fixtures.h"

#include "support/gate.h"

#include <functional>

namespace tt::test {
namespace {

// Builds a list item in which only the id, type and title vary. The remaining fields are fixed, so
// two items built from the same three arguments compare equal and a mismatch points to one of
// those three.
NotionListItem listed(const QString& id, CaptureType type, const QString& title)
{
    return NotionListItem::make(id, std::nullopt, type, title, "", "", std::nullopt, std::nullopt,
                                TaskProgress::notStarted, {}, false, std::nullopt, std::nullopt);
}

// ---------------------------------------------------------------- loading

TEST(LibraryServiceLoad, ReadsBothDatabasesWithDoneItemsAndPassesTheListsThrough)
{
    LibraryFixture f;
    // The ids run "b" then "a" on purpose: if loadAll sorted the items by id, or by title, the
    // equality check below would fail.
    const std::vector<NotionListItem> tasks{listed("b", CaptureType::task, "second"),
                                            listed("a", CaptureType::task, "first")};
    const std::vector<NotionListItem> bookmarks{listed("c", CaptureType::bookmark, "link")};
    // Both reads take their results from one queue, so the push order has to match the order in
    // which loadAll starts them: tasks first, bookmarks second.
    f.notion->fetchResults.push(tasks);
    f.notion->fetchResults.push(bookmarks);

    const LibraryExport result = runTask(f.service->loadAll());

    EXPECT_EQ(result.tasks, tasks);
    EXPECT_EQ(result.bookmarks, bookmarks);
    const auto fetches = f.notion->calls(R::fetchItems);
    // This must be an ASSERT: it leaves the test when a call is missing, before the indexing below
    // could run past the end.
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].type, CaptureType::task);
    EXPECT_EQ(fetches[0].destination, sampleDestinations().tasks);
    EXPECT_EQ(fetches[1].type, CaptureType::bookmark);
    EXPECT_EQ(fetches[1].destination, sampleDestinations().bookmarks);
    for (const auto& call : fetches) {
        EXPECT_TRUE(call.includeDone);
        EXPECT_EQ(call.token, "secret-token");
    }
}

TEST(LibraryServiceLoad, BothReadsAreInFlightAtOnce)
{
    LibraryFixture f;
    // The gate is declared before the task that waits on it, so it is destroyed after that task.
    Gate gate;
    f.notion->holdAt(R::fetchItems, gate);

    auto loading = f.service->loadAll();

    // Two waiters at once prove that the reads overlap. If loadAll awaited the task read before
    // starting the bookmark read, the count would stay at 1, because the first read cannot finish
    // while the gate is shut.
    EXPECT_TRUE(settleUntil([&] { return gate.waiting() == 2; }));
    EXPECT_EQ(f.notion->count(R::fetchItems), 2);
    // The gate has to open before runTask, which would otherwise wait for reads that are still
    // held.
    gate.open();
    const LibraryExport result = runTask(std::move(loading));
    // No results were queued, so this also shows that reads without a scripted result give empty
    // lists here.
    EXPECT_TRUE(result.tasks.empty());
    EXPECT_TRUE(result.bookmarks.empty());
}

// With one failing read, the list from the other one is dropped and the caller gets only the
// error. When both fail, the task error is reported: rateLimited(3.0) rather than accessDenied().
TEST(LibraryServiceLoad, AFailedReadThrowsItsErrorAndNothingElse)
{
    struct Case {
        const char* name;
        bool taskFails;
        bool bookmarkFails;
        OrlinError expected;
    };
    const Case cases[] = {
        {"task read fails", true, false, OrlinError::rateLimited(3.0)},
        {"bookmark read fails", false, true, OrlinError::accessDenied()},
        {"both fail: the task error wins", true, true, OrlinError::rateLimited(3.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f;
        // Exactly one entry is queued for each read, success or failure. Leaving out the task
        // entry would hand the bookmark entry to the task read and shift the case.
        if (c.taskFails) {
            f.notion->fetchResults.pushError(OrlinError::rateLimited(3.0));
        } else {
            f.notion->fetchResults.push({listed("a", CaptureType::task, "kept nowhere")});
        }
        if (c.bookmarkFails) {
            f.notion->fetchResults.pushError(OrlinError::accessDenied());
        } else {
            f.notion->fetchResults.push({listed("b", CaptureType::bookmark, "kept nowhere")});
        }
        const auto error = orlinErrorOf(f.service->loadAll());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, c.expected);
        // The count is 2 even when the task read fails, so a failure there does not keep the
        // bookmark read from being made.
        EXPECT_EQ(f.notion->count(R::fetchItems), 2);
    }
}

// Two kinds of trouble are kept apart: a missing or unreadable connection gives an empty optional,
// while a failing read on a configured service throws.
TEST(LibraryServiceLoad, ExportIfConfigured)
{
    {
        SCOPED_TRACE("not configured: none, and Notion is not asked");
        LibraryFixture f({.connected = false});
        EXPECT_FALSE(runTask(f.service->loadNotionExportIfConfigured()).has_value());
        EXPECT_TRUE(f.notion->calls().empty());
    }
    {
        SCOPED_TRACE("unreadable store: none");
        LibraryFixture f({.corruptStore = true});
        EXPECT_FALSE(runTask(f.service->loadNotionExportIfConfigured()).has_value());
        EXPECT_TRUE(f.notion->calls().empty());
    }
    {
        SCOPED_TRACE("configured: both lists");
        LibraryFixture f;
        f.notion->fetchResults.push({listed("a", CaptureType::task, "task")});
        // The second, empty entry answers the bookmark read.
        f.notion->fetchResults.push({});
        const auto result = runTask(f.service->loadNotionExportIfConfigured());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->tasks.size(), 1u);
        EXPECT_EQ(f.credentials->readCount, 2); // once to answer, once to load
    }
    {
        SCOPED_TRACE("configured, read fails: the error");
        LibraryFixture f;
        f.notion->fetchResults.alwaysFail(OrlinError::authenticationFailed());
        // orlinErrorOf returns an optional, so a call that threw nothing would compare unequal and
        // fail here as well.
        EXPECT_EQ(orlinErrorOf(f.service->loadNotionExportIfConfigured()), OrlinError::authenticationFailed());
    }
}

// ---------------------------------------------------------------- readiness

TEST(LibraryServiceReadiness, AnswersWithoutEverFailing)
{
    // The expected read count pins the order of the checks as well as the answer. The connection
    // is looked at first, so without a usable one the keychain is read 0 times; otherwise it is
    // read once, even if that read fails.
    struct Case {
        const char* name;
        LibraryFixture::Options options;
        bool keychainFails;
        bool expected;
        int keychainReads;
    };
    const Case cases[] = {
        {"connection and token", {}, false, true, 1},
        {"no connection: the token is not read", {.connected = false}, false, false, 0},
        {"unreadable store", {.corruptStore = true}, false, false, 0},
        {"no token", {.token = std::nullopt}, false, false, 1},
        {"empty token", {.token = QString()}, false, false, 1},
        {"token of blanks counts", {.token = QStringLiteral("   ")}, false, true, 1},
        {"keychain failure", {}, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f(c.options);
        if (c.keychainFails) {
            f.credentials->readFailures.alwaysFail(OrlinError::keychainFailure(-25293));
        }
        // runTask is used even for the keychain failure, because the service is expected to turn
        // that error into false instead of throwing it.
        EXPECT_EQ(runTask(f.service->isNotionConfigured()), c.expected);
        EXPECT_EQ(f.credentials->readCount, c.keychainReads);
        EXPECT_TRUE(f.notion->calls().empty());
    }
}

// ---------------------------------------------------------------- context checks

enum class Op { loadAll, setDone, deletePage, priority, dueDate, progress, labels, details };

// Gives the label used in the trace of a failing combination. The switch has no default, so a
// compiler that warns about unhandled enumerators can point out a new Op.
const char* name(Op op)
{
    switch (op) {
    case Op::loadAll: return "loadAll";
    case Op::setDone: return "setDone";
    case Op::deletePage: return "deletePage";
    case Op::priority: return "updateTaskPriority";
    case Op::dueDate: return "updateTaskDueDate";
    case Op::progress: return "updateTaskProgress";
    case Op::labels: return "updateLabels";
    case Op::details: return "updateDetails";
    }
    return "";
}

// Maps an Op to one service call with fixed arguments, so the context test can treat the
// operations alike. The results are dropped, since only the error and the recorded calls matter.
// The service is held by reference and must outlive the returned task.
QCoro::Task<void> run(LibraryService& service, Op op)
{
    const QString page = QStringLiteral("page");
    const std::vector<RecordLabel> labels(1, RecordLabel::work);
    switch (op) {
    case Op::loadAll:
        co_await service.loadAll();
        break;
    case Op::setDone:
        co_await service.setDone(page, true);
        break;
    case Op::deletePage:
        co_await service.deletePage(page);
        break;
    case Op::priority:
        co_await service.updateTaskPriority(page, TaskPriority::high);
        break;
    case Op::dueDate:
        co_await service.updateTaskDueDate(page, std::nullopt);
        break;
    case Op::progress:
        co_await service.updateTaskProgress(page, TaskProgress::working);
        break;
    case Op::labels:
        co_await service.updateLabels(page, CaptureType::task, labels);
        break;
    case Op::details:
        co_await service.updateDetails(page, RecordDetailsUpdate{});
        break;
    }
}

// Keep this in step with Op: an enumerator missing here is skipped by the context test without any
// failure.
const Op allOps[] = {Op::loadAll, Op::setDone, Op::deletePage, Op::priority,
                     Op::dueDate, Op::progress, Op::labels,    Op::details};

// These two operations address a page by its id alone and send no destination. They therefore
// ignore a missing or unreadable connection and can fail only on the token in the situations
// below.
bool needsTokenOnly(Op op)
{
    return op == Op::setDone || op == Op::deletePage;
}

// Runs 8 situations against 8 operations, 64 combinations in all. An operation that needs a
// destination reports a connection problem before a token problem, and no failed check may lead to
// a Notion call.
TEST(LibraryServiceContext, EachOperationChecksConnectionThenToken)
{
    struct Situation {
        const char* name;
        LibraryFixture::Options options;
        bool keychainFails;
        // The outcome of an operation: an error, or none when Notion is reached.
        std::function<std::optional<OrlinError>(Op)> expected;
    };
    const auto reachesNotion = [](Op) { return std::optional<OrlinError>(); };
    const Situation situations[] = {
        {"neither connection nor token", {.connected = false, .token = std::nullopt}, false,
         [](Op op) {
             // With both missing, the error shows which check comes first: loadAll reports
             // destinationNotConfigured, while setDone, which never asks for a connection, reports
             // credentialNotFound.
             return needsTokenOnly(op) ? OrlinError::credentialNotFound() : OrlinError::destinationNotConfigured();
         }},
        {"token but no connection", {.connected = false}, false,
         [](Op op) {
             // The explicit optional type lets the two branches share a type; its empty value
             // means that the operation gets through to Notion.
             return needsTokenOnly(op) ? std::optional<OrlinError>() : OrlinError::destinationNotConfigured();
         }},
        {"connection but empty token", {.token = QString()}, false,
         [](Op) { return std::optional(OrlinError::credentialNotFound()); }},
        {"connection but no token", {.token = std::nullopt}, false,
         [](Op) { return std::optional(OrlinError::credentialNotFound()); }},
        {"unreadable store", {.corruptStore = true}, false,
         [](Op op) { return needsTokenOnly(op) ? std::optional<OrlinError>() : OrlinError::storeCorrupted(); }},
        {"keychain failure", {}, true,
         [](Op) { return std::optional(OrlinError::keychainFailure(-25300)); }},
        {"token of blanks", {.token = QStringLiteral(" \t ")}, false, reachesNotion},
        {"connection and token", {}, false, reachesNotion},
    };
    for (const Situation& s : situations) {
        for (const Op op : allOps) {
            // One operand has to be a std::string, as two C strings cannot be joined with +.
            SCOPED_TRACE(std::string(s.name) + " / " + name(op));
            LibraryFixture f(s.options);
            if (s.keychainFails) {
                f.credentials->readFailures.alwaysFail(OrlinError::keychainFailure(-25300));
            }
            const std::optional<OrlinError> expected = s.expected(op);
            const std::optional<OrlinError> error = orlinErrorOf(run(*f.service, op));
            EXPECT_EQ(error, expected);
            if (expected) {
                EXPECT_TRUE(f.notion->calls().empty());
            } else {
                ASSERT_FALSE(f.notion->calls().empty());
                // The token must arrive exactly as stored: " \t " is sent with its blanks, not
                // trimmed and not treated as empty.
                EXPECT_EQ(f.notion->calls().front().token, s.options.token.value_or(""));
            }
        }
    }
}

TEST(LibraryServiceContext, NotionFailuresPassThroughUnchanged)
{
    LibraryFixture f;
    // Each method has its own result queue, so both errors can be set up ahead on one fixture
    // without depending on the order of the calls.
    f.notion->updateTaskPriorityResults.pushError(OrlinError::permanentServiceFailure(400, "Bad select option"));
    f.notion->setDoneResults.pushError(OrlinError::destinationNotFound());
    EXPECT_EQ(orlinErrorOf(f.service->updateTaskPriority("p", TaskPriority::low)),
              OrlinError::permanentServiceFailure(400, "Bad select option"));
    EXPECT_EQ(orlinErrorOf(f.service->setDone("p", false)), OrlinError::destinationNotFound());
}

TEST(LibraryServiceContext, ConnectionAndTokenAreReadAfreshOnEveryCall)
{
    LibraryFixture f;
    // This first call gives the service a chance to keep the connection or token. If it did, the
    // second call would still show the old values.
    runTask(f.service->updateTaskProgress("p", TaskProgress::waiting));

    DestinationSet moved = sampleDestinations();
    moved.tasks.dataSourceID = "ds-moved";
    runTask(f.store->saveDestinations(moved));
    // The token changes after the store does, and the service object stays the same, so new values
    // in the second call can only come from a fresh read.
    f.credentials->token = "rotated-token";
    runTask(f.service->updateTaskProgress("p", TaskProgress::waiting));

    const auto calls = f.notion->calls(R::updateTaskProgress);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].destination->dataSourceID, "ds-Tasks");
    EXPECT_EQ(calls[0].token, "secret-token");
    EXPECT_EQ(calls[1].destination->dataSourceID, "ds-moved");
    EXPECT_EQ(calls[1].token, "rotated-token");

    // Saving nullopt removes the connection while the token stays, so both the edit error and the
    // false answer below come from the connection alone.
    runTask(f.store->saveDestinations(std::nullopt));
    EXPECT_EQ(orlinErrorOf(f.service->updateTaskProgress("p", TaskProgress::waiting)),
              OrlinError::destinationNotConfigured());
    EXPECT_FALSE(runTask(f.service->isNotionConfigured()));
}

// ---------------------------------------------------------------- page edits

TEST(LibraryServiceEdits, EachEditMakesOneCallWithItsDestinationAndUnchangedArguments)
{
    // A full page address with mixed-case digits, not a bare id. Any shortening, lower-casing or
    // reformatting by the service would break the comparison in the loop below.
    const QString pageID = "https://www.notion.so/Some-Page-0123456789ABCDEF0123456789abcdef";
    const DestinationSet set = sampleDestinations();
    // updateDetails takes no separate type argument, so the type given to make here is what must
    // lead the service to the bookmark destination; the task details below must lead to the task
    // one.
    const auto bookmarkDetails = RecordDetailsUpdate::make(CaptureType::bookmark, "Link", "https://example.com", "",
                                                           std::nullopt, std::nullopt, TaskProgress::notStarted,
                                                           {RecordLabel::personal});
    const auto taskDetails = RecordDetailsUpdate::make(CaptureType::task, "Task", "", "notes",
                                                       at("2026-03-04T10:00:00Z"), TaskPriority::medium,
                                                       TaskProgress::working, {});
    // One row per edit. An empty destination means that the call must carry none, and check looks
    // at the one argument specific to that edit, while the loop compares what the rows have in
    // common.
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(LibraryService&)> edit;
        R requirement;
        std::optional<DestinationConfiguration> destination;
        std::function<void(const ScriptedNotionService::Call&)> check;
    };
    const Case cases[] = {
        {"setDone", [&](LibraryService& s) { return s.setDone(pageID, false); }, R::setDone, std::nullopt,
         [](const auto& call) { EXPECT_FALSE(call.isDone); }},
        {"deletePage", [&](LibraryService& s) { return s.deletePage(pageID); }, R::deletePage, std::nullopt,
         [](const auto&) {}},
        {"priority", [&](LibraryService& s) { return s.updateTaskPriority(pageID, TaskPriority::low); },
         R::updateTaskPriority, set.tasks, [](const auto& call) { EXPECT_EQ(call.priority, TaskPriority::low); }},
        {"due date", [&](LibraryService& s) { return s.updateTaskDueDate(pageID, at("2026-03-09T08:00:00Z")); },
         R::updateTaskDueDate, set.tasks,
         [](const auto& call) { EXPECT_EQ(call.dueDate, at("2026-03-09T08:00:00Z")); }},
        {"due date cleared", [&](LibraryService& s) { return s.updateTaskDueDate(pageID, std::nullopt); },
         R::updateTaskDueDate, set.tasks, [](const auto& call) { EXPECT_FALSE(call.dueDate.has_value()); }},
        {"progress", [&](LibraryService& s) { return s.updateTaskProgress(pageID, TaskProgress::failed); },
         R::updateTaskProgress, set.tasks,
         [](const auto& call) { EXPECT_EQ(call.progress, TaskProgress::failed); }},
        {"task labels",
         [&](LibraryService& s) {
             // Two labels in a set order, so dropping or reordering them would show. The bookmark
             // row passes an empty list, which must still produce a call.
             return s.updateLabels(pageID, CaptureType::task, {RecordLabel::work, RecordLabel::personal});
         },
         R::updateLabels, set.tasks,
         [](const auto& call) {
             EXPECT_EQ(call.labels, (std::vector<RecordLabel>{RecordLabel::work, RecordLabel::personal}));
         }},
        {"bookmark labels", [&](LibraryService& s) { return s.updateLabels(pageID, CaptureType::bookmark, {}); },
         R::updateLabels, set.bookmarks, [](const auto& call) { EXPECT_TRUE(call.labels.empty()); }},
        {"task details", [&](LibraryService& s) { return s.updateDetails(pageID, taskDetails); }, R::updateDetails,
         set.tasks, [&](const auto& call) { EXPECT_EQ(call.details, taskDetails); }},
        {"bookmark details", [&](LibraryService& s) { return s.updateDetails(pageID, bookmarkDetails); },
         R::updateDetails, set.bookmarks, [&](const auto& call) { EXPECT_EQ(call.details, bookmarkDetails); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f;
        runTask(c.edit(*f.service));
        // Exactly one call means that the service neither reads the page before an edit nor
        // fetches it again afterwards. The ASSERT also guards the front() below.
        ASSERT_EQ(f.notion->calls().size(), 1u);
        const auto& call = f.notion->calls().front();
        EXPECT_EQ(call.requirement, c.requirement);
        EXPECT_EQ(call.pageID, pageID);
        EXPECT_EQ(call.token, "secret-token");
        EXPECT_EQ(call.destination, c.destination);
        c.check(call);
    }
}

} // namespace
} // namespace tt::test
