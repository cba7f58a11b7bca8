/*
 * Tests the scripted Notion service, which records a call with its arguments and then answers it
 * from a script kept per requirement or by a default. The defaults are numbered pages for
 * deliveries, an empty list for fetches and plain success for updates, while provisioning has none
 * and throws. A Gate can hold one requirement between recording and answering, which lets a test
 * change the script while a call is in flight.
 */
#include "core/models/orlin_error.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/scripted_notion_service.h"

#include <gtest/gtest.h>

using namespace tt;
using tt::test::runTask;
using Requirement = test::ScriptedNotionService::Requirement;

namespace {

// Derives the identifiers from one name: "Tasks" gives the database "Tasks-db" and the data source
// "Tasks-ds", the value looked for in the recorded call.
DestinationConfiguration destination(const char* name)
{
    DestinationConfiguration d;
    d.databaseID = QString::fromLatin1(name) + QStringLiteral("-db");
    d.dataSourceID = QString::fromLatin1(name) + QStringLiteral("-ds");
    d.dataSourceName = QString::fromLatin1(name);
    return d;
}

// The fresh identifier keeps two captures with the same title unequal, so a match in the call log
// means this very capture was passed.
Capture capture(const char* title)
{
    Capture c;
    c.id = QUuid::createUuid();
    c.title = QString::fromLatin1(title);
    return c;
}

} // namespace

TEST(ScriptedNotionService, recordsCallsWithTheirArgumentsInOrder)
{
    test::ScriptedNotionService notion;
    const Capture first = capture("First");
    EXPECT_EQ(runTask(notion.deliver(first, destination("Tasks"), QStringLiteral("tok"))).id, "page-1");
    // Default deliveries number their pages from 1, so the calls below can refer to page-1 and
    // page-2.
    EXPECT_EQ(runTask(notion.deliver(capture("Second"), destination("Tasks"), QStringLiteral("tok"))).id, "page-2");
    runTask(notion.setDone(QStringLiteral("page-1"), true, QStringLiteral("tok2")));
    // The absent due date must reach the log as absent, which is checked on the fourth recorded
    // call.
    runTask(notion.updateTaskDueDate(QStringLiteral("page-2"), destination("Tasks"), std::nullopt, QStringLiteral("tok")));
    runTask(notion.updateLabels(QStringLiteral("page-2"), destination("Tasks"), {RecordLabel::work}, QStringLiteral("tok")));
    EXPECT_TRUE(runTask(notion.fetchItems(CaptureType::bookmark, destination("Bookmarks"), QStringLiteral("tok"), true)).empty());

    ASSERT_EQ(notion.calls().size(), 6u);
    EXPECT_EQ(notion.calls()[0].requirement, Requirement::deliver);
    EXPECT_EQ(notion.calls()[0].capture, first);
    EXPECT_EQ(notion.calls()[0].destination->dataSourceID, "Tasks-ds");
    EXPECT_EQ(notion.calls()[2].requirement, Requirement::setDone);
    EXPECT_EQ(notion.calls()[2].pageID, "page-1");
    EXPECT_TRUE(notion.calls()[2].isDone);
    EXPECT_EQ(notion.calls()[2].token, "tok2");
    EXPECT_FALSE(notion.calls()[3].dueDate.has_value());
    EXPECT_EQ(notion.calls()[4].labels, std::vector{RecordLabel::work});
    EXPECT_EQ(notion.calls()[5].type, CaptureType::bookmark);
    EXPECT_TRUE(notion.calls()[5].includeDone);
    EXPECT_EQ(notion.count(Requirement::deliver), 2);
    // Passing a requirement narrows the log, so the index counts deliveries only.
    EXPECT_EQ(notion.calls(Requirement::deliver)[1].capture->title, "Second");
}

TEST(ScriptedNotionService, answersAndFailsAsScriptedPerRequirement)
{
    test::ScriptedNotionService notion;
    notion.deliverResults.push(NotionPageReference{QStringLiteral("abc"), Url::parse(QStringLiteral("https://notion.so/abc"))});
    notion.deliverResults.pushError(OrlinError::ambiguousDelivery());
    notion.deletePageResults.alwaysFail(OrlinError::accessDenied());
    notion.updateTaskPriorityResults.pushError(OrlinError::rateLimited(3));

    EXPECT_EQ(runTask(notion.deliver(capture("a"), destination("Tasks"), QStringLiteral("t"))).url->text(),
              "https://notion.so/abc");
    try {
        runTask(notion.deliver(capture("b"), destination("Tasks"), QStringLiteral("t")));
        FAIL() << "no error";
    } catch (const OrlinError& error) {
        EXPECT_EQ(error, OrlinError::ambiguousDelivery());
    }
    // Both queued answers are used up, so the default returns. Its numbering starts at page-1 here
    // because the scripted answers did not advance it.
    EXPECT_EQ(runTask(notion.deliver(capture("c"), destination("Tasks"), QStringLiteral("t"))).id, "page-1");
    EXPECT_THROW(runTask(notion.deletePage(QStringLiteral("p"), QStringLiteral("t"))), OrlinError);
    EXPECT_THROW(runTask(notion.deletePage(QStringLiteral("p"), QStringLiteral("t"))), OrlinError);
    // The script holds a single error, so this call fails and the next priority update falls back
    // to success.
    EXPECT_THROW(runTask(notion.updateTaskPriority(QStringLiteral("p"), destination("Tasks"), TaskPriority::high,
                                                   QStringLiteral("t"))),
                 OrlinError);
    runTask(notion.updateTaskPriority(QStringLiteral("p"), destination("Tasks"), TaskPriority::low, QStringLiteral("t")));
    EXPECT_EQ(notion.count(Requirement::deletePage), 2); // failed calls are recorded too

    // Provisioning has no sensible default; validation echoes its input.
    EXPECT_THROW(runTask(notion.provisionDestinations(QStringLiteral("parent"), QStringLiteral("t"))), std::logic_error);
    DestinationSet set{QStringLiteral("parent"), destination("Tasks"), destination("Bookmarks"), {}, QStringLiteral("v")};
    EXPECT_EQ(runTask(notion.validateDestinations(set, QStringLiteral("t"))), set);
    // A standing answer turns the call that threw above into one that returns the set.
    notion.provisionResults.always(set);
    EXPECT_EQ(runTask(notion.provisionDestinations(QStringLiteral("parent"), QStringLiteral("t"))), set);
    // Index 0 is the earlier call that threw, recorded all the same.
    EXPECT_EQ(notion.calls(Requirement::provisionDestinations)[0].parentPageID, "parent");
}

namespace {

// Writes the result through a reference, so the test can see whether the delivery has finished
// without awaiting it. The service and `out` must outlive the task.
QCoro::Task<void> deliverInto(test::ScriptedNotionService& notion, std::optional<NotionPageReference>& out)
{
    out = co_await notion.deliver(capture("held"), destination("Tasks"), QStringLiteral("t"));
}

} // namespace

TEST(ScriptedNotionService, aGateHoldsARequirementUntilOpened)
{
    test::ScriptedNotionService notion;
    test::Gate gate;
    notion.holdAt(Requirement::deliver, gate);
    std::optional<NotionPageReference> delivered;
    // Not wrapped in runTask, which would wait for a delivery that cannot finish before the gate
    // opens further down.
    auto running = deliverInto(notion, delivered);
    EXPECT_EQ(notion.count(Requirement::deliver), 1); // recorded before waiting
    EXPECT_EQ(gate.waiting(), 1);
    EXPECT_FALSE(delivered.has_value());
    // Other requirements are not held.
    runTask(notion.setDone(QStringLiteral("p"), false, QStringLiteral("t")));
    // An answer scripted while held is the one given.
    notion.deliverResults.push(NotionPageReference{QStringLiteral("late"), std::nullopt});
    // Resumes the held delivery within this call, so its result can be read on the next line.
    gate.open();
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(delivered->id, "late");
    EXPECT_TRUE(running.isReady());
}
