#include "core/agents/claude_desktop_links.h"
#include "core/agents/claude_workspace.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace tt;

namespace {

// A folder of std::nullopt means the task has none, while QString() is a folder that is present
// but empty; the link treats the two differently.
AITaskRequest request(std::optional<QString> folder = std::nullopt, QStringList files = {})
{
    AITaskRequest r;
    r.recordID = QUuid::fromString(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD"));
    r.title = QStringLiteral("Fix it");
    r.workspacePath = std::move(folder);
    r.attachmentPaths = std::move(files);
    return r;
}

// Stands in for the hand-off prompt: records the agent name it was asked for.
struct FixedPrompt {
    QString text;
    // Mutable because the builder is made in a const method yet appends here on every call.
    mutable QStringList agents;
    ClaudeCoworkHandoff::PromptBuilder builder() const
    {
        // The closure keeps a pointer to this FixedPrompt, so the object has to outlive the
        // builder.
        return [this](const AITaskRequest&, const QString& agent) {
            agents.append(agent);
            return text;
        };
    }
};

// Returns a list of pairs rather than a map, so the order of the items and the repeated "file"
// names survive the comparison.
QList<std::pair<QString, QString>> decodedItems(const Url& link)
{
    QList<std::pair<QString, QString>> items;
    const QUrlQuery query(link.toQUrl());
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
        items.append({name, value});
    return items;
}

class FakeWorkspace final : public ClaudeWorkspace {
public:
    std::optional<QString> installed;
    QStringList askedFor;
    std::optional<QString> applicationPath(const QString& id) override
    {
        askedFor.append(id);
        return installed;
    }
    std::optional<qint64> runningProcess(const QString&) override { return std::nullopt; }
    bool startedWithAccessibility(qint64) override { return false; }
    QCoro::Task<bool> quit(qint64) override { co_return false; }
    void activate(qint64) override {}
    bool openURL(const QString&) override { return false; }
    QCoro::Task<bool> openURLWithApplication(QString, QString) override { co_return false; }
    void openApplication(QString) override {}
};

} // namespace

TEST(ClaudeDesktopLinks, CoworkLinkByteForByte)
{
    // The text holds characters that would break a query if left raw: & would start a new item, #
    // would end the query, and + can be read as a space. The accented letter becomes its two UTF-8
    // bytes, %C3%A9, while ~ stays as it is.
    FixedPrompt prompt{QStringLiteral("Do it & check = #1\nnow: caf\u00e9 a+b ~x")};
    const Url link = ClaudeCoworkHandoff::url(request(QStringLiteral("/home/u/My Proj"),
                                                      {QStringLiteral("/a/x.png"), QStringLiteral("/b/y.txt")}),
                                              prompt.builder());
    EXPECT_EQ(link.text(), QStringLiteral("claude://cowork/new?q=Do%20it%20%26%20check%20%3D%20%231%0Anow%3A%20caf%C3%A9%20a%2Bb%20~x"
                                          "&folder=/home/u/My%20Proj&file=/a/x.png&file=/b/y.txt"));
    // One entry in the list also shows that the prompt was built exactly once.
    EXPECT_EQ(prompt.agents, QStringList{QStringLiteral("Claude Cowork")});
    const QList<std::pair<QString, QString>> expected{{QStringLiteral("q"), prompt.text},
                                                      {QStringLiteral("folder"), QStringLiteral("/home/u/My Proj")},
                                                      {QStringLiteral("file"), QStringLiteral("/a/x.png")},
                                                      {QStringLiteral("file"), QStringLiteral("/b/y.txt")}};
    EXPECT_EQ(decodedItems(link), expected);
}

TEST(ClaudeDesktopLinks, CodeLinkHasNoFilesAndNamesClaudeCode)
{
    // The request carries an attachment, so the absence of a file item in the link is a real
    // result and not just a lack of input.
    FixedPrompt prompt{QStringLiteral("hi")};
    const Url link = ClaudeCoworkHandoff::desktopCodeURL(
        request(QStringLiteral("/p"), {QStringLiteral("/a/x.png")}), prompt.builder());
    EXPECT_EQ(link.text(), QStringLiteral("claude://code/new?q=hi&folder=/p"));
    EXPECT_EQ(prompt.agents, QStringList{QStringLiteral("Claude Code")});
}

TEST(ClaudeDesktopLinks, FolderItemOnlyWhenPresentEvenIfEmpty)
{
    FixedPrompt prompt{QStringLiteral("hi")};
    EXPECT_EQ(ClaudeCoworkHandoff::url(request(), prompt.builder()).text(), QStringLiteral("claude://cowork/new?q=hi"));
    // An optional holding a null string still counts as present, which gives "&folder=" with
    // nothing after it.
    EXPECT_EQ(ClaudeCoworkHandoff::url(request(QString()), prompt.builder()).text(),
              QStringLiteral("claude://cowork/new?q=hi&folder="));
    EXPECT_EQ(ClaudeCoworkHandoff::desktopCodeURL(request(QString()), prompt.builder()).text(),
              QStringLiteral("claude://code/new?q=hi&folder="));
}

TEST(ClaudeDesktopLinks, PromptLimitCountsUtf16Units)
{
    struct Case {
        QString prompt;
        bool fits;
    };
    // With two units each, 7000 of these make 14000 and fit, and one more letter makes 14001 and
    // does not. Counting code points would give 7001 and accept the last case; counting UTF-8
    // bytes would give 28000 and refuse the third.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const Case cases[] = {
        {QString(14000, QLatin1Char('a')), true},
        {QString(14001, QLatin1Char('a')), false},
        {emoji.repeated(7000), true},
        {emoji.repeated(7000) + QLatin1Char('a'), false},
    };
    for (const Case& c : cases) {
        FixedPrompt prompt{c.prompt};
        for (const bool code : {false, true}) {
            // Wrapped in a lambda so that the link is built, and may throw, inside the try block
            // below.
            const auto make = [&] {
                return code ? ClaudeCoworkHandoff::desktopCodeURL(request(QStringLiteral("/p")), prompt.builder())
                            : ClaudeCoworkHandoff::url(request(QStringLiteral("/p")), prompt.builder());
            };
            if (c.fits) {
                // Decoding the item again shows that a prompt right at the limit arrives whole,
                // not cut short.
                EXPECT_EQ(QUrlQuery(make().toQUrl()).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), c.prompt);
            } else {
                try {
                    make();
                    // Reached only when nothing was thrown; without it an accepted prompt would
                    // pass unnoticed.
                    ADD_FAILURE() << "a prompt of " << c.prompt.size() << " units was accepted";
                } catch (const ClaudeCoworkError& e) {
                    EXPECT_EQ(e.errorCase(), ClaudeCoworkError::Case::promptTooLong);
                }
            }
        }
    }
}

TEST(ClaudeDesktopLinks, ErrorTexts)
{
    // An empty path still yields the full sentence, ending in a colon and a space. The last text
    // spells its curly apostrophe as UTF-8 bytes, so it has to go through fromUtf8.
    const std::pair<ClaudeCoworkError, QString> cases[] = {
        {ClaudeCoworkError::workspaceUnavailable(QStringLiteral("/Users/x/Proj")),
         QStringLiteral("The configured Claude Cowork folder is unavailable: /Users/x/Proj")},
        {ClaudeCoworkError::workspaceUnavailable(QString()),
         QStringLiteral("The configured Claude Cowork folder is unavailable: ")},
        {ClaudeCoworkError::desktopNotInstalled(), QStringLiteral("Install the Claude app and sign in to use Cowork.")},
        {ClaudeCoworkError::couldNotOpen(), QStringLiteral("TackTrove could not open Claude Cowork.")},
        {ClaudeCoworkError::couldNotOpenCode(), QStringLiteral("TackTrove could not open Claude Code in the Claude app.")},
        {ClaudeCoworkError::couldNotRestart(),
         QStringLiteral("TackTrove could not restart the Claude app. Quit Claude, then try again.")},
        {ClaudeCoworkError::promptTooLong(),
         QString::fromUtf8("This task exceeds the Claude app\xE2\x80\x99s 14,000-character prompt limit. Shorten the notes "
                           "or instructions and try again.")},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.errorDescription(), text);
}

TEST(ClaudeDesktopLinks, ApplicationLookupAsksEveryTime)
{
    FakeWorkspace workspace;
    // The first lookup finds nothing and the second finds the path set in between, so an earlier
    // miss must not be remembered. The two identical ids in askedFor confirm that both calls
    // reached the workspace.
    EXPECT_EQ(ClaudeCoworkHandoff::applicationURL(workspace), std::nullopt);
    workspace.installed = QStringLiteral("/usr/share/applications/claude-desktop.desktop");
    EXPECT_EQ(ClaudeCoworkHandoff::applicationURL(workspace), workspace.installed);
    EXPECT_EQ(workspace.askedFor, (QStringList{QStringLiteral("com.anthropic.claudefordesktop"),
                                                QStringLiteral("com.anthropic.claudefordesktop")}));
}
