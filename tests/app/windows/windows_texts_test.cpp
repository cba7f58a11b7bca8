// The windows name a record's source alike: where a record names no
// application, Recent Captures reads "—" as the library does.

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

} // namespace
} // namespace tt::test
