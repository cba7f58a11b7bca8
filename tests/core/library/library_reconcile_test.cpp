/*
 * Drives the reconcile pass of LibraryService against a scripted Notion client and checks both the
 * requests it sends and the result it returns. The helpers build a record and the page mirroring
 * it from a small number, so a test is record n, page n and one difference. A pass reads the open
 * task pages, then the bookmark pages, handles the records oldest first, and ends by repairing
 * both database schemas. Scripted answers are used up in the order they were pushed, so they must
 * be pushed in the order the pass asks for them.
 */
#include "library_fixtures.h"

#include "support/gate.h"

#include <functional>

namespace tt::test {
namespace {

const QUuid kOwner("{9a9a9a9a-0000-4000-8000-000000000000}");

// A version 5 UUID is computed from the namespace and the name, so the same n gives the same id on
// each call and in each run. Two records built from one n therefore share an id, and a test that
// needs both must give one of them another.
QUuid recordID(int n)
{
    return QUuid::createUuidV5(kOwner, QString::number(n));
}

// The page id of page n, dashed as Notion lists it.
QString pageID(int n)
{
    // The prefix has 20 hexadecimal digits and n is padded with zeros to 12 more, which makes the
    // 32 of a page id. Page 7 becomes 0a1b2c3d-4e5f-6a7b-8c9d-000000000007.
    const QString plain = QStringLiteral("0a1b2c3d4e5f6a7b8c9d%1").arg(n, 12, 10, QChar(u'0'));
    return plain.mid(0, 8) + u'-' + plain.mid(8, 4) + u'-' + plain.mid(12, 4) + u'-' + plain.mid(16, 4) + u'-'
         + plain.mid(20);
}

// Holds the same id as pageID(n) but without dashes, behind a title word, as page links carry it.
std::optional<Url> pageURL(int n)
{
    return Url::parse("https://www.notion.so/Page-" + QString(pageID(n)).remove(u'-'));
}

// Record n, created n minutes after the first one.
CloudRecord record(int n, CaptureType type, const QString& title, const QString& url = QString())
{
    // A task's body names its number, so two tasks differ in their notes even under one title. A
    // bookmark's body stays empty.
    CloudRecord fields;
    fields.id = recordID(n);
    fields.ownerID = kOwner;
    fields.type = type;
    fields.title = title;
    fields.body = type == CaptureType::task ? QStringLiteral("notes of %1").arg(n) : QString();
    fields.source = SourceContext{"Firefox", std::nullopt, std::nullopt,
                                  url.isEmpty() ? std::nullopt : Url::parse(url)};
    fields.labels = std::vector<RecordLabel>{};
    // The creation time decides the order in which a pass handles records: record 1 is from 08:01
    // and record 9 from 08:09, so a lower n goes first wherever it stands in the input.
    fields.createdAt = at("2026-03-01T08:00:00Z").addSecs(60 * n);
    fields.updatedAt = fields.createdAt;
    return CloudRecord::make(fields);
}

// Works on its own copy, so the record passed in stays unlinked and can still be used to build the
// page. The id may be in any form, a whole link included.
CloudRecord linked(CloudRecord r, const QString& notionPageID)
{
    r.notionPageID = notionPageID;
    return r;
}

// An open page that mirrors the record exactly.
NotionListItem mirror(const CloudRecord& r, const QString& id, std::optional<Url> url = std::nullopt)
{
    // The record's body becomes the page's notes and an absent source becomes an empty text.
    // Comparing this page with its record finds no difference, so a test that wants a rewrite has
    // to change the page afterwards.
    return NotionListItem::make(id, std::move(url), r.type, r.title,
                                r.source.sourceURL ? r.source.sourceURL->text() : QString(), r.body, r.dueDate,
                                r.priority, r.progress, r.recordLabels(), false, r.createdAt, r.updatedAt);
}

// Scripts both reads and runs one pass to its end. The task pages must be pushed first because the
// pass asks for them first; swapped, each list would arrive as the answer for the other database.
// Tests that script failing reads or expect an error push their own answers and call the service
// directly.
NotionReconciliationResult reconcile(LibraryFixture& f, std::vector<NotionListItem> tasks,
                                     std::vector<NotionListItem> bookmarks, std::vector<CloudRecord> records)
{
    f.notion->fetchResults.push(std::move(tasks));
    f.notion->fetchResults.push(std::move(bookmarks));
    return runTask(f.service->reconcileCloudRecords(std::move(records)));
}

// The calls made between reading the databases and repairing the schemas.
std::vector<ScriptedNotionService::Call> pageRequests(const ScriptedNotionService& notion)
{
    // Leaves out the two reads and the two repairs that frame a pass, so what remains are the
    // requests that touch single pages: deliver, reconcilePage, setDone and deletePage. An empty
    // result means that the pass changed no page.
    std::vector<ScriptedNotionService::Call> result;
    for (const auto& call : notion.calls()) {
        if (call.requirement != R::fetchItems && call.requirement != R::repairGeneratedSchema) {
            result.push_back(call);
        }
    }
    return result;
}

// The links stay empty, so comparing a whole result with this also asserts that the pass reported
// no new link. Where links are expected, withoutLinks has to be applied to the result first.
NotionReconciliationResult counts(qint64 created, qint64 updated, qint64 completed)
{
    NotionReconciliationResult result;
    result.createdCount = created;
    result.updatedCount = updated;
    result.completedCount = completed;
    return result;
}

// The result is taken by value, so the caller's links are still there to be checked on their own.
NotionReconciliationResult withoutLinks(NotionReconciliationResult result)
{
    result.linkedRecords.clear();
    return result;
}

// ---------------------------------------------------------------- whole passes

// A page no record took may be the user's own open task: nothing says it is
// done, so it is left alone.
TEST(LibraryReconcile, NoRecordsLeavesEveryOpenPageAloneAndRepairsBothSchemas)
{
    LibraryFixture f;
    // The records exist just to shape the pages; none of them is handed to the pass below.
    const auto a = mirror(record(1, CaptureType::task, "A"), pageID(1));
    const auto b = mirror(record(2, CaptureType::task, "B"), pageID(2));
    const auto c = mirror(record(3, CaptureType::bookmark, "C", "https://c.example"), pageID(3));

    const auto result = reconcile(f, {a, b}, {c}, {});

    EXPECT_EQ(result, counts(0, 0, 0));
    const auto fetches = f.notion->calls(R::fetchItems);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].type, CaptureType::task);
    EXPECT_EQ(fetches[0].destination, sampleDestinations().tasks);
    // Pages already done are not asked for, so a linked page that is done looks the same to the
    // pass as one that is gone.
    EXPECT_FALSE(fetches[0].includeDone);
    EXPECT_EQ(fetches[1].type, CaptureType::bookmark);
    EXPECT_EQ(fetches[1].destination, sampleDestinations().bookmarks);
    EXPECT_FALSE(fetches[1].includeDone);
    EXPECT_TRUE(pageRequests(*f.notion).empty());

    const auto repairs = f.notion->calls(R::repairGeneratedSchema);
    ASSERT_EQ(repairs.size(), 2u);
    EXPECT_EQ(repairs[0].type, CaptureType::task);
    EXPECT_EQ(repairs[0].destination, sampleDestinations().tasks);
    EXPECT_EQ(repairs[1].type, CaptureType::bookmark);
    EXPECT_EQ(repairs[1].destination, sampleDestinations().bookmarks);
    // The repairs come after everything else; a repair is the last call recorded.
    EXPECT_EQ(f.notion->calls().back().requirement, R::repairGeneratedSchema);
}

// A pass that cannot finish must fail before it sends anything: every case ends with its own error
// and an empty call list, although a record is waiting to be delivered.
TEST(LibraryReconcile, ConnectionAndTokenAreCheckedBeforeAnyRead)
{
    struct Case {
        const char* name;
        LibraryOptions options;
        OrlinError expected;
    };
    // Each case changes one setting and leaves the others at their working defaults, so the error
    // can come from that setting alone. An empty token counts as no token.
    const Case cases[] = {
        {"no connection", {.connected = false}, OrlinError::destinationNotConfigured()},
        {"unreadable store", {.corruptStore = true}, OrlinError::storeCorrupted()},
        {"no token", {.token = std::nullopt}, OrlinError::credentialNotFound()},
        {"empty token", {.token = QString()}, OrlinError::credentialNotFound()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f(c.options);
        EXPECT_EQ(orlinErrorOf(f.service->reconcileCloudRecords({record(1, CaptureType::task, "A")})), c.expected);
        EXPECT_TRUE(f.notion->calls().empty());
    }
}

// With half of the pages unknown, a record could look unmatched and get a second page. One failed
// read therefore ends the pass before any record is handled.
TEST(LibraryReconcile, AFailedReadTouchesNoPage)
{
    for (const bool taskReadFails : {true, false}) {
        SCOPED_TRACE(taskReadFails ? "task read fails" : "bookmark read fails");
        LibraryFixture f;
        const auto open = mirror(record(1, CaptureType::task, "A"), pageID(1));
        // The first answer goes to the task read and the second to the bookmark read, so the place
        // of the error in the queue decides which read fails.
        if (taskReadFails) {
            f.notion->fetchResults.pushError(OrlinError::rateLimited(std::nullopt));
            f.notion->fetchResults.push({});
        } else {
            f.notion->fetchResults.push({open});
            f.notion->fetchResults.pushError(OrlinError::rateLimited(std::nullopt));
        }
        EXPECT_EQ(orlinErrorOf(f.service->reconcileCloudRecords({record(2, CaptureType::task, "B")})),
                  OrlinError::rateLimited(std::nullopt));
        // Both reads are made even when the task read is the one that fails, and those two are all
        // the calls there are: no delivery for the waiting record and no repair.
        EXPECT_EQ(f.notion->count(R::fetchItems), 2);
        EXPECT_EQ(f.notion->calls().size(), 2u);
    }
}

// The input is 08:09, 08:05, 08:05, 08:01 and must be handled as early, tie A, tie B, late. The
// sort has to be stable, since the two from 08:05 have nothing but their input order to tell them
// apart.
TEST(LibraryReconcile, RecordsAreHandledOldestFirstKeepingInputOrderOnTies)
{
    LibraryFixture f;
    CloudRecord late = record(9, CaptureType::task, "late");
    CloudRecord tieA = record(5, CaptureType::task, "tie A");
    CloudRecord tieB = record(5, CaptureType::bookmark, "tie B");
    // Built from 5 to share the creation time, but given another id, because links are reported by
    // record id and the two would otherwise fall on one entry.
    tieB.id = recordID(6);
    CloudRecord early = record(1, CaptureType::task, "early");

    const auto result = reconcile(f, {}, {}, {late, tieA, tieB, early});

    const auto deliveries = f.notion->calls(R::deliver);
    ASSERT_EQ(deliveries.size(), 4u);
    EXPECT_EQ(deliveries[0].capture->title, "early");
    EXPECT_EQ(deliveries[1].capture->title, "tie A");
    EXPECT_EQ(deliveries[2].capture->title, "tie B");
    EXPECT_EQ(deliveries[3].capture->title, "late");
    EXPECT_EQ(deliveries[2].destination, sampleDestinations().bookmarks);
    EXPECT_EQ(deliveries[3].destination, sampleDestinations().tasks);
    EXPECT_EQ(deliveries[0].capture, early.capture());
    EXPECT_EQ(result.createdCount, 4);
    // With no delivery scripted, the client names new pages page-1, page-2 and so on in the order
    // of the calls. The number in a link thus shows when its record was handled: early came first
    // and late fourth.
    EXPECT_EQ(result.linkedRecords.at(early.id), (NotionPageReference{"page-1", std::nullopt}));
    EXPECT_EQ(result.linkedRecords.at(late.id), (NotionPageReference{"page-4", std::nullopt}));
}

// ---------------------------------------------------------------- closed records

TEST(LibraryReconcile, ClosedRecords)
{
    const auto done = [](CloudRecord r) {
        r.done = true;
        return r;
    };
    const auto deleted = [](CloudRecord r) {
        r.deletedAt = at("2026-03-02T08:00:00Z");
        return r;
    };
    // The flag pageListed says whether the read returns the page as open. An empty request means
    // that the pass must send nothing for the record.
    struct Case {
        const char* name;
        CloudRecord record;
        bool pageListed;
        std::optional<R> request;
    };
    const CloudRecord base = record(1, CaptureType::task, "Closed");
    const Case cases[] = {
        {"done, unlinked, even with a page that would match", done(base), true, std::nullopt},
        {"deleted, unlinked", deleted(base), true, std::nullopt},
        {"done, linked, page already done or gone", linked(done(base), pageID(1)), false, std::nullopt},
        {"deleted, linked, page already done or gone", linked(deleted(base), pageID(1)), false, std::nullopt},
        {"done, linked, open page", linked(done(base), pageID(1)), true, R::setDone},
        {"deleted, linked, open page", linked(deleted(base), pageID(1)), true, R::deletePage},
        {"deleted and done, linked, open page", linked(deleted(done(base)), pageID(1)), true, R::deletePage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f;
        std::vector<NotionListItem> open;
        if (c.pageListed) {
            // Mirrors the open base record, so the page would match by content as well. The
            // unlinked cases show that a closed record does not claim a page that way.
            open.push_back(mirror(base, pageID(1)));
        }
        const auto result = reconcile(f, open, {}, {c.record});

        const auto requests = pageRequests(*f.notion);
        EXPECT_TRUE(result.linkedRecords.empty());
        EXPECT_EQ(f.notion->count(R::deliver), 0);
        if (c.request) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].requirement, *c.request);
            EXPECT_EQ(requests[0].pageID, pageID(1));
            // Reads as "if it is a setDone, it ticks the page"; a deletePage request passes
            // whatever its flag holds.
            EXPECT_TRUE(requests[0].requirement != R::setDone || requests[0].isDone);
            // Ticking a page done and deleting it both count as completed.
            EXPECT_EQ(withoutLinks(result), counts(0, 0, 1));
        } else {
            // Unlinked closed records take nothing, and a page no record took
            // is left as it is.
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(result, counts(0, 0, 0));
        }
    }
}

// ---------------------------------------------------------------- comparing a linked page

TEST(LibraryReconcile, ALinkedPageIsRewrittenOnlyWhenItDiffersFromItsRecord)
{
    const QString title = QString::fromUtf8("Write r\xC3\xA9sum\xC3\xA9"); // precomposed accents
    CloudRecord task = record(1, CaptureType::task, title, "https://example.com/doc");
    // The fixture's zone is UTC by default, so the day runs to midnight UTC. A page due at 23:59
    // on the 5th is equal to this, while one due a minute later, at 00:00 on the 6th, is not.
    task.dueDate = at("2026-03-05T09:00:00Z");
    task.priority = TaskPriority::high;
    task.progress = TaskProgress::working;
    // Two labels, so that a changed order and a shorter list can be tried separately.
    task.labels = std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work};
    const CloudRecord bookmark = record(2, CaptureType::bookmark, "Read later", "https://example.com/read");

    struct Case {
        const char* name;
        CloudRecord record;
        std::function<void(NotionListItem&)> change;
        bool rewritten;
    };
    const Case cases[] = {
        {"identical", task, [](NotionListItem&) {}, false},
        {"title differs in case", task,
         [](NotionListItem& p) { p.title = QString::fromUtf8("write r\xC3\xA9sum\xC3\xA9"); }, true},
        {"title canonically equal", task,
         [](NotionListItem& p) { p.title = QString::fromUtf8("Write re\xCC\x81sume\xCC\x81"); }, false},
        {"source with blanks and line breaks around", task,
         [](NotionListItem& p) { p.source = " \n https://example.com/doc\t\r\n"; }, false},
        {"other source", task, [](NotionListItem& p) { p.source = "https://example.com/other"; }, true},
        {"labels in another order", task,
         [](NotionListItem& p) { p.labels = {RecordLabel::work, RecordLabel::personal}; }, true},
        {"fewer labels", task, [](NotionListItem& p) { p.labels = {RecordLabel::work}; }, true},
        {"page ticked done", task, [](NotionListItem& p) { p.isDone = true; }, true},
        {"type differs", task, [](NotionListItem& p) { p.type = CaptureType::bookmark; }, true},
        {"notes differ", task, [](NotionListItem& p) { p.notes = "other notes"; }, true},
        {"due same day, other time", task, [](NotionListItem& p) { p.dueDate = at("2026-03-05T23:59:00Z"); },
         false},
        {"due another day", task, [](NotionListItem& p) { p.dueDate = at("2026-03-06T00:00:00Z"); }, true},
        {"due on the record only", task, [](NotionListItem& p) { p.dueDate.reset(); }, true},
        {"priority differs", task, [](NotionListItem& p) { p.priority = TaskPriority::low; }, true},
        {"priority on the record only", task, [](NotionListItem& p) { p.priority.reset(); }, true},
        {"progress differs", task, [](NotionListItem& p) { p.progress = TaskProgress::waiting; }, true},
        {"url and dates of the page play no part", task,
         [](NotionListItem& p) {
             p.url = Url::parse("https://www.notion.so/x");
             p.createdAt.reset();
             p.updatedAt = at("2020-01-01T00:00:00Z");
         },
         false},
        {"bookmark identical", bookmark, [](NotionListItem&) {}, false},
        {"bookmark: notes, due date, priority and progress never count", bookmark,
         [](NotionListItem& p) {
             p.notes = "notes";
             p.dueDate = at("2026-03-05T09:00:00Z");
             p.priority = TaskPriority::low;
             p.progress = TaskProgress::failed;
         },
         false},
        {"bookmark title differs", bookmark, [](NotionListItem& p) { p.title = "Read Later"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f;
        NotionListItem page = mirror(c.record, pageID(1));
        c.change(page);
        const CloudRecord r = linked(c.record, pageID(1));
        // The list is chosen by the record's type, not the page's. In the case where the page's
        // type was changed, a page calling itself a bookmark still arrives with the tasks, and the
        // type field is the only difference to find.
        std::vector<NotionListItem> tasks, bookmarks;
        (c.record.type == CaptureType::task ? tasks : bookmarks).push_back(page);

        const auto result = reconcile(f, tasks, bookmarks, {r});

        const auto requests = pageRequests(*f.notion);
        // The record already had its link, and a rewrite keeps the page, so there is nothing new
        // to report.
        EXPECT_TRUE(result.linkedRecords.empty());
        if (c.rewritten) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].requirement, R::reconcilePage);
            EXPECT_EQ(requests[0].pageID, pageID(1));
            // The request carries the record as passed in, link included, because the record is
            // the side that wins: the page is rewritten from it and not the other way round.
            EXPECT_EQ(requests[0].record, r);
            EXPECT_EQ(requests[0].destination, sampleDestinations().destination(c.record.type));
            EXPECT_EQ(result, counts(0, 1, 0));
        } else {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(result, counts(0, 0, 0));
        }
    }
}

// The two due dates are two hours apart, on either side of midnight in UTC but within one day in
// Sydney. The same pair must therefore cause a rewrite in the first zone and none in the second.
TEST(LibraryReconcile, DueDatesAreComparedByDayInTheUsersTimeZone)
{
    CloudRecord task = record(1, CaptureType::task, "Call back");
    task.dueDate = at("2026-03-06T01:00:00Z"); // 11:00 on 6 March in Sydney
    NotionListItem page = mirror(task, pageID(1));
    page.dueDate = at("2026-03-05T23:00:00Z"); // 10:00 on 6 March in Sydney, still 5 March in UTC

    struct Case {
        const char* zone;
        bool rewritten;
    };
    for (const Case& c : {Case{"UTC", true}, Case{"Australia/Sydney", false}}) {
        SCOPED_TRACE(c.zone);
        LibraryFixture f({.timeZone = QTimeZone(c.zone)});
        reconcile(f, {page}, {}, {linked(task, pageID(1))});
        EXPECT_EQ(f.notion->count(R::reconcilePage), c.rewritten ? 1 : 0);
    }
}

TEST(LibraryReconcile, AStoredPageIdInAnyFormFindsItsPage)
{
    const QString plain = QString(pageID(1)).remove(u'-');
    // Builds the id in full-width characters: 7 becomes U+FF17 and a becomes the capital U+FF21.
    // The shift works because the plain id holds nothing but digits and the letters a to f.
    const QString fullWidth = [&] {
        QString text;
        for (const QChar c : plain) {
            text.append(c.isDigit() ? QChar(char16_t(c.unicode() - u'0' + 0xFF10))
                                    : QChar(char16_t(c.unicode() - u'a' + 0xFF21)));
        }
        return text;
    }();
    // Face and Bead consist of hexadecimal digits, and the query adds a 4, so collecting every
    // such digit of the link would give a wrong key. The id has to be picked out from between
    // them.
    const QString forms[] = {
        pageID(1),
        plain,
        plain.toUpper(),
        "https://www.notion.so/team/Face-Bead-" + plain + "?pvs=4",
        "https://www.notion.so/" + pageID(1).toUpper(),
        fullWidth,
    };
    for (const QString& form : forms) {
        SCOPED_TRACE(form.toStdString());
        LibraryFixture f;
        const CloudRecord r = record(1, CaptureType::task, "Same");
        NotionListItem changed = mirror(r, pageID(1));
        // Without a difference the pass would send nothing, and there would be no request to read
        // the page id from.
        changed.notes = "edited in Notion";

        const auto result = reconcile(f, {changed}, {}, {linked(r, form)});

        // Found: compared and rewritten under the listed id.
        EXPECT_EQ(result, counts(0, 1, 0));
        ASSERT_EQ(pageRequests(*f.notion).size(), 1u);
        EXPECT_EQ(pageRequests(*f.notion)[0].requirement, R::reconcilePage);
        // This is what proves the match. A page that was not found would be rewritten as well, but
        // under the id as the record stores it, such as the whole link.
        EXPECT_EQ(pageRequests(*f.notion)[0].pageID, pageID(1));
    }
}

// ---------------------------------------------------------------- linked pages that are not open

TEST(LibraryReconcile, ALinkedPageNotAmongTheOpenPagesIsRewrittenWithoutComparing)
{
    LibraryFixture f;
    const CloudRecord r = linked(record(1, CaptureType::task, "Done in Notion"), "https://notion.so/p-" + pageID(7));

    const auto result = reconcile(f, {}, {}, {r});

    EXPECT_EQ(result, counts(0, 1, 0));
    const auto requests = pageRequests(*f.notion);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requirement, R::reconcilePage);
    EXPECT_EQ(requests[0].pageID, *r.notionPageID); // as stored: there is no listed id
    EXPECT_EQ(requests[0].destination, sampleDestinations().tasks);
}

// The rewrite is answered with "not found", so the pass delivers the record as a new page. That
// counts as created and not as updated, and the new page is reported so that the caller can
// replace the old link.
TEST(LibraryReconcile, AGonePageIsReplacedByANewOne)
{
    LibraryFixture f;
    f.notion->reconcilePageResults.pushError(OrlinError::destinationNotFound());
    f.notion->deliverResults.push(NotionPageReference{pageID(8), pageURL(8)});
    const CloudRecord r = linked(record(1, CaptureType::bookmark, "Moved", "https://example.com"), "short1234");

    const auto result = reconcile(f, {}, {}, {r});

    EXPECT_EQ(withoutLinks(result), counts(1, 0, 0));
    EXPECT_EQ(result.linkedRecords.at(r.id), (NotionPageReference{pageID(8), pageURL(8)}));
    const auto deliveries = f.notion->calls(R::deliver);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].capture, r.capture());
    EXPECT_EQ(deliveries[0].destination, sampleDestinations().bookmarks);
}

// Only "not found" leads to a replacement page. Any other error of the rewrite, or an error while
// creating the replacement, is passed on to the caller.
TEST(LibraryReconcile, OtherRewriteFailuresEndThePass)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedNotionService&)> script;
        OrlinError expected;
    };
    const Case cases[] = {
        {"rewrite rate limited",
         [](ScriptedNotionService& n) { n.reconcilePageResults.pushError(OrlinError::rateLimited(2.0)); },
         OrlinError::rateLimited(2.0)},
        {"replacement page cannot be created",
         [](ScriptedNotionService& n) {
             n.reconcilePageResults.pushError(OrlinError::destinationNotFound());
             n.deliverResults.pushError(OrlinError::ambiguousDelivery());
         },
         OrlinError::ambiguousDelivery()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f;
        c.script(*f.notion);
        // The older record is the one that fails, although it is passed in second. The newer one
        // would be delivered next, so a pass that carried on would show it in the calls.
        const CloudRecord first = linked(record(1, CaptureType::task, "First"), pageID(1));
        const CloudRecord second = record(2, CaptureType::task, "Second");
        f.notion->fetchResults.push({});
        f.notion->fetchResults.push({mirror(record(3, CaptureType::bookmark, "Notion only"), pageID(3))});

        EXPECT_EQ(orlinErrorOf(f.service->reconcileCloudRecords({second, first})), c.expected);
        // Nothing after the failure: no later record, no repair.
        EXPECT_EQ(f.notion->count(R::setDone), 0);
        EXPECT_EQ(f.notion->count(R::repairGeneratedSchema), 0);
        // The last call must be the one that failed: the delivery when the replacement could not
        // be created, the rewrite otherwise.
        EXPECT_EQ(f.notion->calls().back().requirement, c.expected == OrlinError::ambiguousDelivery()
                                                             ? R::deliver
                                                             : R::reconcilePage);
    }
}

// A's page has been created when B fails, and nothing takes it back. The caller gets the error
// instead of a result, so it does not learn A's link; C is not tried, which leaves two deliveries.
TEST(LibraryReconcile, AFailureMidwayKeepsEarlierChangesAndReturnsNothing)
{
    LibraryFixture f;
    f.notion->deliverResults.push(NotionPageReference{pageID(5), std::nullopt});
    f.notion->deliverResults.pushError(OrlinError::retryableServiceFailure(503));
    const CloudRecord a = record(1, CaptureType::task, "A");
    const CloudRecord b = record(2, CaptureType::task, "B");
    const CloudRecord c = record(3, CaptureType::task, "C");

    EXPECT_EQ(orlinErrorOf(f.service->reconcileCloudRecords({a, b, c})), OrlinError::retryableServiceFailure(503));
    EXPECT_EQ(f.notion->count(R::deliver), 2);
    EXPECT_EQ(f.notion->count(R::repairGeneratedSchema), 0);
}

// ---------------------------------------------------------------- unlinked live records

TEST(LibraryReconcile, AnUnlinkedRecordTakesItsOnlyMatchingPage)
{
    struct Case {
        const char* name;
        std::function<void(NotionListItem&)> change;
        bool rewritten;
    };
    const Case cases[] = {
        {"same content: linked without any request", [](NotionListItem&) {}, false},
        {"same identity, other notes: linked and rewritten", [](NotionListItem& p) { p.notes = "older notes"; },
         true},
        {"source with blanks around still identifies it",
         [](NotionListItem& p) { p.source = "  https://a.example\n"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f;
        const CloudRecord r = record(1, CaptureType::task, "Pay rent", "https://a.example");
        NotionListItem page = mirror(r, pageID(4), pageURL(4));
        c.change(page);
        // Differs from the record's title in one capital letter and is listed first. If case were
        // ignored, there would be two candidates and so no match at all.
        const NotionListItem other = mirror(record(2, CaptureType::task, "Pay Rent", "https://a.example"), pageID(5));

        const auto result = reconcile(f, {other, page}, {}, {r});

        EXPECT_EQ(result.linkedRecords.size(), 1u);
        // The link is reported with the id and URL of the listed page, even when no request was
        // needed, since the caller has no other way to learn it.
        EXPECT_EQ(result.linkedRecords.at(r.id), (NotionPageReference{pageID(4), pageURL(4)}));
        EXPECT_EQ(f.notion->count(R::deliver), 0);
        EXPECT_EQ(withoutLinks(result), counts(0, c.rewritten ? 1 : 0, 0));
        const auto rewrites = f.notion->calls(R::reconcilePage);
        ASSERT_EQ(rewrites.size(), c.rewritten ? 1u : 0u);
        if (c.rewritten) {
            EXPECT_EQ(rewrites[0].pageID, pageID(4));
        }
        // The other page, differing in title case, is left alone.
        EXPECT_EQ(f.notion->count(R::setDone), 0);
    }
}

// With two equal candidates there is no telling which one belongs to the record, so neither is
// taken. A third page is created and the two stay as they are.
TEST(LibraryReconcile, TwoMatchingPagesMeanNoMatch)
{
    LibraryFixture f;
    const CloudRecord r = record(1, CaptureType::bookmark, "Docs", "https://docs.example");
    const auto result = reconcile(f, {}, {mirror(r, pageID(1)), mirror(r, pageID(2))}, {r});

    EXPECT_EQ(withoutLinks(result), counts(1, 0, 0));
    EXPECT_EQ(result.linkedRecords.at(r.id), (NotionPageReference{"page-1", std::nullopt}));
    EXPECT_EQ(f.notion->count(R::setDone), 0);
}

// Title and source are the same on both sides, so the type alone separates them. Matching across
// types would swap the links, or find two candidates and create pages.
TEST(LibraryReconcile, RecordsMatchOnlyPagesOfTheirOwnType)
{
    LibraryFixture f;
    const CloudRecord task = record(1, CaptureType::task, "Same", "https://same.example");
    const CloudRecord bookmark = record(2, CaptureType::bookmark, "Same", "https://same.example");
    const auto result = reconcile(f, {mirror(task, pageID(1))}, {mirror(bookmark, pageID(2))}, {bookmark, task});

    EXPECT_EQ(result.linkedRecords.at(task.id).id, pageID(1));
    EXPECT_EQ(result.linkedRecords.at(bookmark.id).id, pageID(2));
    EXPECT_TRUE(pageRequests(*f.notion).empty());
}

TEST(LibraryReconcile, APageTakenByOneRecordIsGoneForTheNext)
{
    LibraryFixture f;
    const CloudRecord first = record(1, CaptureType::task, "Twin");
    CloudRecord second = record(2, CaptureType::task, "Twin");
    // Makes the twins equal in notes too, so the second record would fit the page in every respect
    // if it were still free.
    second.body = first.body;

    const auto result = reconcile(f, {mirror(first, pageID(1))}, {}, {second, first});

    EXPECT_EQ(result.linkedRecords.at(first.id).id, pageID(1));
    // The first record is older and takes the page, although it comes second in the input. The
    // other finds none left and gets a new one.
    EXPECT_EQ(result.linkedRecords.at(second.id).id, "page-1");
    EXPECT_EQ(withoutLinks(result), counts(1, 0, 0));
}

// ---------------------------------------------------------------- several records, one page

TEST(LibraryReconcile, TwoLiveRecordsLinkedToOnePageLeaveItWithTheNewerContent)
{
    LibraryFixture f;
    const CloudRecord older = linked(record(1, CaptureType::task, "Shared"), pageID(1));
    const CloudRecord newer = linked(record(2, CaptureType::task, "Shared newer"), pageID(1).toUpper());

    const auto result = reconcile(f, {mirror(older, pageID(1))}, {}, {newer, older});

    EXPECT_EQ(result, counts(0, 1, 0));
    const auto rewrites = f.notion->calls(R::reconcilePage);
    ASSERT_EQ(rewrites.size(), 1u);
    EXPECT_EQ(rewrites[0].record, newer);
    // The id is the upper-case one the record stores, not the listed one. Once the older record
    // has used the page, it no longer counts as open, so the newer record rewrites it without
    // comparing.
    EXPECT_EQ(rewrites[0].pageID, *newer.notionPageID);
}

TEST(LibraryReconcile, ATaskLinkedToABookmarkPageIsRewrittenIntoTheTasksDatabase)
{
    LibraryFixture f;
    const CloudRecord task = linked(record(1, CaptureType::task, "Was a bookmark"), pageID(1));
    NotionListItem page = mirror(task, pageID(1));
    // The mirror of a task is a task, so the page is built again as a bookmark, with empty notes
    // and without due date or priority.
    page = NotionListItem::make(page.id, page.url, CaptureType::bookmark, page.title, page.source, "", std::nullopt,
                                std::nullopt, page.progress, page.labels, false, std::nullopt, std::nullopt);

    const auto result = reconcile(f, {}, {page}, {task});

    EXPECT_EQ(result, counts(0, 1, 0));
    const auto rewrites = f.notion->calls(R::reconcilePage);
    ASSERT_EQ(rewrites.size(), 1u);
    // The destination follows the record's type, not the database in which the page was listed.
    EXPECT_EQ(rewrites[0].destination, sampleDestinations().tasks);
}

// An unlinked record never takes the page another record is linked to: the
// two records would end up sharing one page, and one of them would never
// get its own.
TEST(LibraryReconcile, AnUnlinkedRecordNeverTakesAnotherRecordsPage)
{
    // The unlinked record is the older one and comes first, while the page is still free. It is
    // kept off the page only if the links of all records are known before the first match is
    // looked for.
    LibraryFixture f;
    const CloudRecord unlinkedOlder = record(1, CaptureType::bookmark, "Same link", "https://same.example");
    CloudRecord linkedNewer = record(2, CaptureType::bookmark, "Same link", "https://same.example");
    linkedNewer = linked(linkedNewer, pageID(2));

    const auto result = reconcile(f, {}, {mirror(linkedNewer, pageID(2))}, {linkedNewer, unlinkedOlder});

    EXPECT_EQ(withoutLinks(result), counts(1, 0, 0));
    EXPECT_EQ(result.linkedRecords.size(), 1u);
    EXPECT_EQ(result.linkedRecords.at(unlinkedOlder.id).id, "page-1");
    // The linked record still finds its page and equals it, so it needs no rewrite.
    EXPECT_EQ(f.notion->count(R::reconcilePage), 0);
}

// ---------------------------------------------------------------- retries

// A pass that created a replacement page and then failed did not report the
// link. The retry finds that page open and takes it instead of creating
// another one.
TEST(LibraryReconcile, ARetryAfterAFailedPassTakesTheReplacementPageItCreated)
{
    // Both passes use this one fixture, so calls add up over them and unused answers would carry
    // over from the first to the second.
    LibraryFixture f;
    const CloudRecord gone = linked(record(1, CaptureType::task, "Replaced"), pageID(1));
    const CloudRecord later = record(2, CaptureType::task, "Later");

    f.notion->reconcilePageResults.pushError(OrlinError::destinationNotFound());
    f.notion->deliverResults.push(NotionPageReference{pageID(2), pageURL(2)});
    f.notion->deliverResults.pushError(OrlinError::transportFailure("offline"));
    f.notion->fetchResults.push({});
    f.notion->fetchResults.push({});
    EXPECT_EQ(orlinErrorOf(f.service->reconcileCloudRecords({gone, later})), OrlinError::transportFailure("offline"));

    // The retry: the old page is still gone, the replacement is listed.
    f.notion->reconcilePageResults.pushError(OrlinError::destinationNotFound());
    // One delivery is scripted, meant for `later`. Had the retry created another page for `gone`,
    // that record would have used this answer first and `later` would have another link.
    f.notion->deliverResults.push(NotionPageReference{pageID(3), pageURL(3)});
    const auto result = reconcile(f, {mirror(gone, pageID(2), pageURL(2))}, {}, {gone, later});

    EXPECT_EQ(result.linkedRecords.at(gone.id), (NotionPageReference{pageID(2), pageURL(2)}));
    EXPECT_EQ(result.linkedRecords.at(later.id), (NotionPageReference{pageID(3), pageURL(3)}));
    // The one created page belongs to `later`. Taking the replacement page counts as nothing,
    // because it already holds what the record says.
    EXPECT_EQ(withoutLinks(result), counts(1, 0, 0));
    EXPECT_EQ(f.notion->count(R::deliver), 3); // two in the failed pass, one for `later`
    EXPECT_EQ(f.notion->count(R::setDone), 0);
}

// Two passes over the same records would each create a page for a record
// that has none; the second waits for the first and then finds its page.
TEST(LibraryReconcile, OverlappingPassesRunOneAfterTheOther)
{
    LibraryFixture f;
    Gate gate;
    // Holds the reads until the gate opens, so that the first pass is surely unfinished when the
    // second is started.
    f.notion->holdAt(R::fetchItems, gate);
    const CloudRecord fresh = record(1, CaptureType::task, "Fresh");
    f.notion->fetchResults.push({});
    f.notion->fetchResults.push({});
    // The third answer is the second pass's task read. It lists the page under page-1, the name
    // the client gives to the first delivery without a scripted answer, as if Notion now showed
    // what the first pass created.
    f.notion->fetchResults.push({mirror(fresh, "page-1")});
    f.notion->fetchResults.push({});

    auto first = f.service->reconcileCloudRecords({fresh});
    auto second = f.service->reconcileCloudRecords({fresh});
    // The first pass reads both databases; the second waits for it.
    EXPECT_TRUE(settleUntil([&] { return f.notion->count(R::fetchItems) == 2; }));
    // Had the second pass not waited, its own two reads would make this four.
    EXPECT_EQ(f.notion->count(R::fetchItems), 2);

    gate.open();
    const auto firstResult = runTask(std::move(first));
    const auto secondResult = runTask(std::move(second));

    EXPECT_EQ(f.notion->count(R::deliver), 1);
    EXPECT_EQ(firstResult.linkedRecords.at(fresh.id).id, "page-1");
    // The second pass was given the record still unlinked, so it found the page by its content and
    // reports the same link with no request of its own.
    EXPECT_EQ(secondResult.linkedRecords.at(fresh.id).id, "page-1");
    EXPECT_EQ(withoutLinks(secondResult), counts(0, 0, 0));
}

// ---------------------------------------------------------------- the end of a pass

TEST(LibraryReconcile, AFailedSchemaRepairLeavesTheResultAlone)
{
    LibraryFixture f;
    f.notion->repairGeneratedSchemaResults.alwaysFail(OrlinError::rateLimited(10.0));
    const CloudRecord r = record(1, CaptureType::task, "New");
    const auto result = reconcile(f, {}, {}, {r});
    EXPECT_EQ(withoutLinks(result), counts(1, 0, 0));
    EXPECT_EQ(result.linkedRecords.size(), 1u);
    EXPECT_EQ(f.notion->count(R::repairGeneratedSchema), 2);
}

// ---------------------------------------------------------------- page keys

TEST(LibraryReconcile, NormalizedPageID)
{
    struct Case {
        QString input;
        QString expected;
    };
    const QString id = "0123456789abcdef0123456789abcdef";
    // Short input is not refused but gives a short key. In "no digits here? x" the letters d, e
    // and e before the question mark are hexadecimal digits, hence "dee"; input without any gives
    // an empty key.
    const Case cases[] = {
        {id, id},
        {"01234567-89AB-CDEF-0123-456789ABCDEF", id},
        {"https://www.notion.so/Cafe-Bead-Deed-" + id, id},
        {"https://www.notion.so/ws/Title-" + id + "?v=1", id},
        {QString::fromUtf8("\xEF\xBC\x90\xEF\xBC\xA1\xEF\xBD\x86"), "0af"}, // full-width 0, A, f
        {"abc-12", "abc12"},
        {"", ""},
        {"no digits here? x", "dee"},
        {"https://www.notion.so/Title-" + id + "?pvs=4#section-beef", id},
        {QString::fromUtf8("\xD9\xA3"), ""}, // Arabic-Indic three is no hexadecimal digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(LibraryService::normalizedPageID(c.input), c.expected);
    }
}

} // namespace
} // namespace tt::test
