/*
 * Checks value equality of the AI task types: a request compares its lists in order and its
 * optional path by presence, while availability and result values compare both their case and
 * their text.
 */
#include "core/models/ai_task.h"

#include <gtest/gtest.h>

using namespace tt;

TEST(AITaskRequest, listsCompareInOrder)
{
    AITaskRequest a;
    a.recordID = QUuid::createUuid();
    a.title = QStringLiteral("Write report");
    a.labels = {RecordLabel::personal, RecordLabel::work};
    a.attachmentPaths = {QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")};
    AITaskRequest b = a;
    EXPECT_EQ(a, b);
    // The same two paths, swapped: a comparison that ignored order would call the requests equal.
    b.attachmentPaths = {QStringLiteral("/tmp/b"), QStringLiteral("/tmp/a")};
    EXPECT_NE(a, b);
    b = a;
    b.labels = {RecordLabel::work, RecordLabel::personal};
    EXPECT_NE(a, b);
    b = a;
    // The workspace path was never set, so `a` holds none while `b` now holds an empty string.
    b.workspacePath = QString();
    EXPECT_NE(a, b); // an empty path is not an absent one
}

TEST(AIProviderValues, equalOnlyForTheSameCaseAndText)
{
    EXPECT_EQ(AIProviderAvailability::available(), AIProviderAvailability::available());
    EXPECT_NE(AIProviderAvailability::unavailable(QStringLiteral("a")), AIProviderAvailability::unavailable(QStringLiteral("b")));
    // Both carry the text "a", so only the case can tell them apart.
    EXPECT_NE(AIProviderAvailability::unavailable(QStringLiteral("a")), AIProviderAvailability::setupRequired(QStringLiteral("a")));
    EXPECT_EQ(AIProviderAvailability::setupRequired(QStringLiteral("Log in")).message(), "Log in");

    EXPECT_NE(AITaskResult::started(QStringLiteral("x")), AITaskResult::failed(QStringLiteral("x")));
    EXPECT_EQ(AITaskResult::failed(QStringLiteral("x")), AITaskResult::failed(QStringLiteral("x")));
    EXPECT_EQ(AITaskResult::cancelled(), AITaskResult::cancelled());
    EXPECT_EQ(AITaskResult::started(QStringLiteral("run-1")).kind(), AITaskResult::Case::started);
}
