// The windows name a record's source alike: where a record names no
// application, Recent Captures reads "—" as the library does.

#include "app/library/library_view.h"
#include "app/recent/recent_captures_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

namespace tt::test {
namespace {

TEST(WindowsTexts, recentCapturesNamesTheSourceAsTheLibraryDoes)
{
    struct Case {
        const char* name;
        QString application;
        std::optional<QString> identifier;
        QString shown;
    };
    const Case cases[] = {
        {"an application", QStringLiteral("Safari"), std::nullopt, QStringLiteral("Safari")},
        {"a window class", QString(), QStringLiteral("XTerm"), QStringLiteral("XTerm")},
        {"only the category", QStringLiteral("None"), std::nullopt, QStringLiteral("—")},
        {"a category with a reverse-domain identifier", QStringLiteral("Web"), QStringLiteral("org.example.Viewer"),
         QStringLiteral("—")},
        {"nothing", QString(), std::nullopt, QStringLiteral("—")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecentCapturesActions actions;
        actions.load = []() -> QCoro::Task<void> { co_return; };
        actions.refresh = []() -> QCoro::Task<void> { co_return; };
        actions.now = [] { return QDateTime::currentDateTimeUtc(); };
        RecentCapturesView view(std::move(actions));
        Capture capture;
        capture.id = QUuid::createUuid();
        capture.title = QStringLiteral("Reading");
        capture.source.applicationName = c.application;
        capture.source.bundleIdentifier = c.identifier;
        capture.createdAt = QDateTime::currentDateTimeUtc();
        view.setCaptures({capture});
        view.show();
        QApplication::processEvents();
        auto* source = view.findChild<QLabel*>(QStringLiteral("captureSource"));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->text(), c.shown);
    }
}

// In a narrow window the conflict banner wraps its heading and detail
// instead of cutting them, and the detail's tool tip holds all of it.
TEST(WindowsTexts, theConflictBannerKeepsTheCloudVersionInView)
{
    LibraryView view;
    SynchronizationConflict conflict;
    conflict.id = QUuid::createUuid();
    conflict.localCandidate.title = QStringLiteral("Write the quarterly report for the board meeting");
    conflict.serverCandidate.title = QStringLiteral("Write the quarterly report for the March board meeting");
    view.setSyncConflicts({conflict});
    view.resize(500, 760);
    view.show();
    QApplication::processEvents();
    for (const char* name : {"conflictHeading", "conflictDetail"}) {
        SCOPED_TRACE(name);
        auto* label = view.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->isVisible());
        EXPECT_TRUE(label->wordWrap());
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the text is cut";
        EXPECT_LE(label->geometry().right(), label->parentWidget()->width());
    }
    auto* detail = view.findChild<QLabel*>(QStringLiteral("conflictDetail"));
    EXPECT_TRUE(detail->text().endsWith(conflict.serverCandidate.title));
    EXPECT_EQ(detail->toolTip(), detail->text());
}

} // namespace
} // namespace tt::test
