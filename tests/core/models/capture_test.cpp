/*
 * Checks the capture model: how a source is sorted into a category, how its address is shown, how
 * its name is normalised, and what Capture::make changes. Classification is the base of the source
 * tests, since normalising replaces the application name with the raw text of the category found.
 * That text is itself recognised by the classifier, which is what makes a second pass harmless.
 * The remaining tests pin the raw values, display names and order of the enums.
 */
#include "core/models/capture.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

// An argument left out leaves its field absent rather than empty, so a row can show which single
// field made a rule match.
SourceContext ctx(const char* name, std::optional<const char*> bundle = std::nullopt,
                  std::optional<const char*> url = std::nullopt)
{
    SourceContext c;
    c.applicationName = QString::fromUtf8(name);
    if (bundle) {
        c.bundleIdentifier = QString::fromUtf8(*bundle);
    }
    if (url) {
        c.sourceURL = Url::parse(QString::fromUtf8(*url));
        // A mistyped address would otherwise leave the source without a URL and let a row test
        // something else than it says.
        EXPECT_TRUE(c.sourceURL) << *url;
    }
    return c;
}

const QDateTime kT0 = QDateTime::fromString(QStringLiteral("2026-03-01T09:30:00Z"), Qt::ISODate);

} // namespace

// The order of the rules is part of the contract. In the third row the bundle points to Slack and
// the address to mail, yet the name "Web" equals a category text and decides first. The Chrome row
// with the acme.slack.com address gives slack because the Slack rules come before the browser
// words. Moving a rule can therefore change rows that seem unrelated to it.
TEST(TaskSourceCategory, classifyTakesTheFirstMatchingRule)
{
    const struct {
        SourceContext source;
        TaskSourceCategory expected;
        const char* why;
    } cases[] = {
        {ctx("Slack"), TaskSourceCategory::slack, "exact category text"},
        {ctx("slack"), TaskSourceCategory::slack, "lower-case name"},
        {ctx("Web", "com.tinyspeck.slackmacgap", "message://x"), TaskSourceCategory::web, "category text wins over all"},
        {ctx("None", std::nullopt, "https://example.com"), TaskSourceCategory::none, "category text None"},
        {ctx("Apple Mail", "com.apple.finder"), TaskSourceCategory::mail, "category text Apple Mail"},
        {ctx("Google Chrome", "com.google.Chrome", "https://acme.slack.com/archives/C1/p2"), TaskSourceCategory::slack,
         "Slack web domain"},
        {ctx("Google Chrome", std::nullopt, "https://notslack.com/"), TaskSourceCategory::slack,
         "plain suffix test, no dot required"},
        {ctx("Electron", "com.tinyspeck.chatclient"), TaskSourceCategory::slack, "tinyspeck bundle"},
        {ctx("Something", std::nullopt, "slack://channel?id=1"), TaskSourceCategory::slack, "slack scheme"},
        {ctx("Google Chrome", std::nullopt, "https://mail.google.com/mail/u/0/#inbox"), TaskSourceCategory::gmail,
         "Gmail host"},
        {ctx("Reader", std::nullopt, "https://redirect.example/?to=mail.google.com/x"), TaskSourceCategory::gmail,
         "Gmail host followed by a slash in the text"},
        {ctx("GMAIL"), TaskSourceCategory::gmail, "name gmail in any case"},
        {ctx("Mail"), TaskSourceCategory::mail, "name mail"},
        {ctx("Thunderbird", std::nullopt, "message://%3Cabc@example.com%3E"), TaskSourceCategory::mail, "message scheme"},
        {ctx("Some client", std::nullopt, "mid:abc@example.com"), TaskSourceCategory::mail, "mid scheme"},
        {ctx("Anything", "COM.APPLE.MAIL"), TaskSourceCategory::mail, "Mail bundle in any case"},
        {ctx("Safari", "com.apple.Safari", "file:///Users/me/notes.txt"), TaskSourceCategory::file, "file URL"},
        {ctx("Finder"), TaskSourceCategory::file, "name finder"},
        {ctx("Microsoft Edge"), TaskSourceCategory::web, "browser word in name"},
        {ctx("Archive Utility"), TaskSourceCategory::web, "\"arc\" inside archive"},
        {ctx("Browser", "org.mozilla.firefox"), TaskSourceCategory::web, "browser word in bundle"},
        {ctx("Terminal", std::nullopt, "HTTP://example.com/"), TaskSourceCategory::web, "http scheme in any case"},
        {ctx("Notes"), TaskSourceCategory::none, "nothing matches"},
        {ctx("Notes", std::nullopt, "ftp://example.com/x"), TaskSourceCategory::none, "other scheme"},
    };
    // The free function and the member have to agree, so both run over the same rows.
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.source), c.expected) << c.why;
        EXPECT_EQ(c.source.taskSourceCategory(), c.expected) << c.why;
    }
}

TEST(TaskSourceCategory, rawValuesAndOrder)
{
    // These texts also serve as application names after normalising, as "Web" and "Apple Mail" do
    // further down, so changing one changes the names given to sources too.
    QStringList raws;
    for (auto c : allCases<TaskSourceCategory>()) {
        raws << rawValue(c);
    }
    EXPECT_EQ(raws, (QStringList{"Slack", "Gmail", "Apple Mail", "Web", "File", "None"}));
}

TEST(SourceContext, displaySource)
{
    // Only the file addresses are turned into a decoded path: %20 becomes a space and the bytes
    // %C3%A9 become one letter. The https and message addresses keep their escapes, query and
    // fragment exactly, and a source without an address gives empty text.
    const struct {
        std::optional<const char*> url;
        QString expected;
    } cases[] = {
        {std::nullopt, QString()},
        {"file:///Users/me/My%20Folder/a.txt", QStringLiteral("/Users/me/My Folder/a.txt")},
        {"file:///tmp/caf%C3%A9", QStringLiteral("/tmp/caf\u00e9")},
        {"https://example.com/a%20b?q=1&r=two#frag", QStringLiteral("https://example.com/a%20b?q=1&r=two#frag")},
        {"message://%3Cid@example.com%3E", QStringLiteral("message://%3Cid@example.com%3E")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctx("App", std::nullopt, c.url).displaySource(), c.expected) << c.url.value_or("(none)");
    }
}

TEST(SourceContext, normalizedForAnalyticsReplacesOnlyTheNameAndIsStable)
{
    SourceContext safari = ctx("Safari", "com.apple.Safari", "https://example.com/page");
    // Set by hand because ctx has no argument for it; the check below needs a value to show that
    // the identifier is carried over.
    safari.processIdentifier = 42;
    const SourceContext once = safari.normalizedForAnalytics();
    EXPECT_EQ(once.applicationName, QStringLiteral("Web"));
    EXPECT_EQ(once.bundleIdentifier, safari.bundleIdentifier);
    EXPECT_EQ(once.processIdentifier, 42);
    EXPECT_EQ(once.sourceURL, safari.sourceURL);
    // The name is now "Web", a category text, so the second pass finds the same category and
    // changes nothing.
    EXPECT_EQ(once.normalizedForAnalytics(), once);

    // A category text as name survives a second pass even when other rules would disagree.
    const SourceContext mailOnFile = ctx("Mail", std::nullopt, "file:///tmp/x").normalizedForAnalytics();
    // The name "Mail" is matched before the file address is looked at. Had the result not been a
    // category text, the second pass could have moved it to File.
    EXPECT_EQ(mailOnFile.applicationName, QStringLiteral("Apple Mail"));
    EXPECT_EQ(mailOnFile.normalizedForAnalytics(), mailOnFile);

    // Told without a copy, and the same as comparing with the copy.
    for (const SourceContext& source : {safari, once, mailOnFile, ctx("Slack", "com.tinyspeck.slackmacgap", std::nullopt),
                                        ctx("Web", std::nullopt, "slack://channel"), SourceContext::unknown()}) {
        SCOPED_TRACE(source.applicationName.toStdString());
        // The quick check has to give the same answer as building the copy and comparing. "Web"
        // with a slack address counts as normalised, because the name decides before the address
        // does.
        EXPECT_EQ(source.isNormalizedForAnalytics(), source.normalizedForAnalytics() == source);
    }
    // The loop only proves that two answers agree; these two lines fix which answer is right.
    EXPECT_FALSE(safari.isNormalizedForAnalytics());
    EXPECT_TRUE(once.isNormalizedForAnalytics());
}

TEST(SourceContext, unknownIsSharedAndEmpty)
{
    // The addresses are compared, not the values: each call has to return a reference to the same
    // object.
    EXPECT_EQ(&SourceContext::unknown(), &SourceContext::unknown());
    EXPECT_EQ(SourceContext::unknown().applicationName, QStringLiteral("Unknown Application"));
    EXPECT_FALSE(SourceContext::unknown().bundleIdentifier);
    EXPECT_FALSE(SourceContext::unknown().processIdentifier);
    EXPECT_FALSE(SourceContext::unknown().sourceURL);
}

TEST(CaptureEnums, rawValuesAreExactAndDisplayNamesFollowTheTables)
{
    // Raw values match exactly, including case and spaces: "not started" and "pending " with a
    // trailing space are both refused rather than corrected.
    EXPECT_EQ(enumFromRaw<TaskProgress>(u"Not Started"), TaskProgress::notStarted);
    EXPECT_FALSE(enumFromRaw<TaskProgress>(u"not started"));
    EXPECT_FALSE(enumFromRaw<CaptureType>(u"Task"));
    EXPECT_FALSE(enumFromRaw<DeliveryState>(u"pending "));
    EXPECT_EQ(enumFromRaw<DeliveryOutcome>(u"retryableFailure"), DeliveryOutcome::retryableFailure);
    EXPECT_FALSE(enumFromRaw<RecordLabel>(u"work"));

    // Waiting, completed and failed all become review, so a status cannot be turned back into the
    // progress it came from.
    const struct {
        TaskProgress progress;
        const char* name;
        TaskStatus status;
        bool active;
    } progress[] = {
        {TaskProgress::notStarted, "Not Started", TaskStatus::new_, false},
        {TaskProgress::working, "Working", TaskStatus::working, true},
        {TaskProgress::waiting, "Waiting", TaskStatus::review, true},
        {TaskProgress::completed, "Completed", TaskStatus::review, true},
        {TaskProgress::failed, "Failed", TaskStatus::review, true},
    };
    for (const auto& c : progress) {
        EXPECT_EQ(displayName(c.progress), QLatin1String(c.name));
        EXPECT_EQ(taskStatus(c.progress), c.status) << c.name;
        // Activity is asked of the status, not of the progress, so completed and failed count as
        // active through review.
        EXPECT_EQ(isActive(taskStatus(c.progress)), c.active) << c.name;
    }
    EXPECT_EQ(displayName(TaskStatus::new_), QStringLiteral("New"));
    EXPECT_EQ(displayName(TaskStatus::review), QStringLiteral("Review"));
    EXPECT_EQ(displayName(CaptureType::bookmark), QStringLiteral("Bookmark"));
    EXPECT_EQ(displayName(TaskPriority::medium), QStringLiteral("Medium"));
    EXPECT_EQ(allCases<TaskPriority>(), (std::vector<TaskPriority>{TaskPriority::low, TaskPriority::medium, TaskPriority::high}));
}

TEST(Capture, makeNormalisesBookmarksAndLabelsOnly)
{
    const QDateTime due = kT0.addDays(3);
    // The first row gives work, personal, work and expects personal, work: repeats go and the
    // order is fixed. The last row gives no list and expects an empty one.
    const struct {
        CaptureType type;
        std::optional<std::vector<RecordLabel>> labels;
        bool keepsTaskFields;
        std::vector<RecordLabel> expectedLabels;
    } cases[] = {
        {CaptureType::task, std::vector{RecordLabel::work, RecordLabel::personal, RecordLabel::work}, true,
         {RecordLabel::personal, RecordLabel::work}},
        {CaptureType::bookmark, std::vector{RecordLabel::work}, false, {RecordLabel::work}},
        {CaptureType::task, std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        Capture fields;
        fields.id = QUuid::createUuid();
        // The title, body and tags are untidy on purpose. make has to leave them alone, even " a "
        // and "A", which CloudRecord::make would reduce to one tag.
        fields.title = QStringLiteral("  untouched title ");
        fields.body = QStringLiteral("\nbody\n");
        fields.type = c.type;
        fields.source = SourceContext::unknown();
        // Due date and priority are filled in for the bookmark row too, so their absence
        // afterwards shows that make removed them.
        fields.dueDate = due;
        fields.priority = TaskPriority::high;
        fields.tags = {QStringLiteral(" a "), QStringLiteral("A")};
        fields.labels = c.labels;
        fields.createdAt = kT0;
        fields.updatedAt = kT0;
        const Capture made = Capture::make(fields);
        EXPECT_EQ(made.dueDate.has_value(), c.keepsTaskFields);
        EXPECT_EQ(made.priority.has_value(), c.keepsTaskFields);
        ASSERT_TRUE(made.labels); // a built capture always holds a list
        EXPECT_EQ(*made.labels, c.expectedLabels);
        EXPECT_EQ(made.recordLabels(), c.expectedLabels);
        EXPECT_EQ(made.title, fields.title);
        EXPECT_EQ(made.body, fields.body);
        EXPECT_EQ(made.tags, fields.tags);
    }
}
