/*
 * Gives client tests a fake Notion, a fake clock and a client that uses both, so no network or
 * real time is involved. The property lists describe data sources as the fake holds them, and two
 * helpers turn them into damaged variants. A test sets up the fake, calls provision() if it needs
 * destinations, runs a client task and then reads the outcome from the result, the error or
 * trail().
 */
#pragma once

// A Notion client over an in-memory workspace, and the managed schemas as a
// workspace holds them.

#include "support/fake_clock.h"
#include "support/fake_notion.h"
#include "support/run_task.h"

#include "core/models/orlin_error.h"
#include "core/notion/notion_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace tt::test {

// Each row holds name, type, options with their colours, and an unset last field. Progress and
// Labels list the same options, in the same order, as the add-property bodies in the payload
// tests.
inline std::vector<FakeNotion::Property> managedTasksProperties()
{
    return {
        {"Name", "title", {}, std::nullopt},
        {"Source", "rich_text", {}, std::nullopt},
        {"Due Date", "date", {}, std::nullopt},
        {"Priority", "select", {{"Low", "gray"}, {"Medium", "yellow"}, {"High", "red"}}, std::nullopt},
        {"Notes", "rich_text", {}, std::nullopt},
        {"Created Date", "created_time", {}, std::nullopt},
        {"Done", "checkbox", {}, std::nullopt},
        {"Progress",
         "select",
         {{"Not Started", "gray"}, {"Working", "blue"}, {"Waiting", "yellow"}, {"Completed", "green"}, {"Failed", "red"}},
         std::nullopt},
        {"Labels", "multi_select", {{"Work", "blue"}, {"Personal", "purple"}}, std::nullopt},
    };
}

// The tasks' list less Due Date, Priority, Notes and Progress.
inline std::vector<FakeNotion::Property> managedBookmarksProperties()
{
    return {
        {"Name", "title", {}, std::nullopt},
        {"Source", "rich_text", {}, std::nullopt},
        {"Created Date", "created_time", {}, std::nullopt},
        {"Done", "checkbox", {}, std::nullopt},
        {"Labels", "multi_select", {{"Work", "blue"}, {"Personal", "purple"}}, std::nullopt},
    };
}

// Works on a copy, so calls can be nested; an unknown name changes nothing.
inline std::vector<FakeNotion::Property> without(std::vector<FakeNotion::Property> properties, const QString& name)
{
    std::erase_if(properties, [&](const FakeNotion::Property& p) { return p.name == name; });
    return properties;
}

// The options go too, so a select turned into text doesn't keep choices that belonged to its old
// type.
inline std::vector<FakeNotion::Property> retyped(std::vector<FakeNotion::Property> properties, const QString& name,
                                                 const QString& type)
{
    for (auto& p : properties) {
        if (p.name == name) {
            p.type = type;
            p.options.clear();
        }
    }
    return properties;
}

// The error a task fails with; fails the test when it succeeds or throws
// something else.
template <typename T>
OrlinError orlinErrorOf(QCoro::Task<T>&& task)
{
    try {
        runTask(std::move(task));
    } catch (const OrlinError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        // The failure is already recorded, so this value only satisfies the return type; a test
        // that expects invalidResponse still fails.
        return OrlinError::invalidResponse();
    }
    ADD_FAILURE() << "expected an OrlinError";
    return OrlinError::invalidResponse();
}

class NotionClientTest : public ::testing::Test {
protected:
    NotionClientTest()
        : notion(std::make_shared<FakeNotion>()), clock(std::make_shared<FakeClock>()),
          client(notion, *Url::parse(notion->baseURL()), clock)
    {
    }

    QString token() const { return notion->token(); }

    // Provisions under `parent` (finding whatever databases are there) and
    // forgets the requests that took.
    DestinationSet provision(const QString& parent)
    {
        DestinationSet set = runTask(client.provisionDestinations(parent, token()));
        // Without this, trail() would start with the provisioning requests instead of the test's
        // own.
        notion->clearLog();
        return set;
    }

    // A paths list of the logged requests, "METHOD path".
    QStringList trail() const
    {
        QStringList out;
        for (const auto& r : notion->requests()) {
            out.append(r.method + u' ' + r.path);
        }
        return out;
    }

    // Members are initialised in this order, and the client's base URL is read from notion, so
    // notion has to stay above client.
    std::shared_ptr<FakeNotion> notion;
    std::shared_ptr<FakeClock> clock;
    NotionClient client;
};

} // namespace tt::test
