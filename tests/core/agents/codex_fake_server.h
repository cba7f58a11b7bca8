#pragma once

#include "core/agents/codex_task_coordinator.h"
#include "core/persistence/settings_user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tt::test {

// Runs the event loop until `done` holds; false after a generous limit so
// that a broken test fails instead of hanging.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 30000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (elapsed.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A Codex "installation" in a temporary folder whose executable is the fake
// app server, a script for it, a log of what it received, user defaults in a
// temporary INI file, and a coordinator wired to all of them that records
// progress and thread releases.
struct CodexFixture {
    QTemporaryDir dir;
    QString applications = dir.path() + QStringLiteral("/Applications");
    QString workspace = dir.path() + QStringLiteral("/workspace");
    QString scriptPath = dir.path() + QStringLiteral("/script.json");
    QString logPath = dir.path() + QStringLiteral("/received.log");
    QString iniPath = dir.path() + QStringLiteral("/defaults.ini");
    std::shared_ptr<SettingsUserDefaults> defaults = std::make_shared<SettingsUserDefaults>(iniPath);
    std::unique_ptr<CodexTaskCoordinator> coordinator;

    struct Progress {
        QString recordID;
        TaskProgress progress;
        bool operator==(const Progress&) const = default;
    };
    struct Release {
        QString threadID;
        QString recordID;
        bool operator==(const Release&) const = default;
    };
    std::vector<Progress> progress;
    std::vector<Release> releases;
    // Progress reports seen by the time each release arrived.
    std::vector<std::size_t> progressAtRelease;

    explicit CodexFixture(bool installed = true)
    {
        QDir().mkpath(workspace);
        if (installed) {
            install();
        }
        qputenv("TT_FAKE_CODEX_SCRIPT", scriptPath.toLocal8Bit());
        qputenv("TT_FAKE_CODEX_LOG", logPath.toLocal8Bit());
        script(R"({})");
        coordinator = std::make_unique<CodexTaskCoordinator>(
            defaults, CodexExecutableLocator::SearchRoots{{applications}, {}});
        coordinator->onProgress = [this](QString recordID, TaskProgress value) -> QCoro::Task<void> {
            progress.push_back({recordID, value});
            co_return;
        };
        coordinator->onThreadReleased = [this](QString threadID, QString recordID) {
            releases.push_back({threadID, recordID});
            progressAtRelease.push_back(progress.size());
        };
    }

    void install()
    {
        const QString resources = applications + QStringLiteral("/Codex.app/Contents/Resources");
        QDir().mkpath(resources);
        const QString server = qEnvironmentVariable("TT_FAKE_CODEX_APP_SERVER");
        ASSERT_FALSE(server.isEmpty());
        ASSERT_TRUE(QFile::link(server, resources + QStringLiteral("/codex")));
    }

    void script(const char* json)
    {
        QFile file(scriptPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_FALSE(QJsonDocument::fromJson(QByteArray(json)).isNull()) << json;
        file.write(json);
    }

    // Every line the fake server received, the argument line first.
    QList<QByteArray> receivedLines() const
    {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
    // The received messages, decoded, without the argument lines.
    std::vector<QJsonObject> received() const
    {
        std::vector<QJsonObject> messages;
        for (const QByteArray& line : receivedLines()) {
            if (!line.startsWith("ARGS")) {
                messages.push_back(QJsonDocument::fromJson(line).object());
            }
        }
        return messages;
    }
    std::vector<QJsonObject> receivedWithMethod(const QString& method) const
    {
        std::vector<QJsonObject> messages;
        for (const QJsonObject& message : received()) {
            if (message.value(QStringLiteral("method")).toString() == method) {
                messages.push_back(message);
            }
        }
        return messages;
    }
};

} // namespace tt::test
