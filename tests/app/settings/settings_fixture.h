#pragma once

// The settings window over the real application model and its test doubles
// (tests/app/model): in-memory stores, a scripted sign-in and backend, and,
// for the Notion connection, the real Notion client over the in-memory
// Notion workspace.

#include "../model/app_model_fixture.h"

#include "app/settings/settings_view.h"
#include "core/agent_api/agent_api_server.h"
#include "core/notion/notion_client.h"
#include "support/fake_notion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tt::test {

struct SettingsFixture : ModelFixture {
    std::shared_ptr<FakeNotion> workspace = std::make_shared<FakeNotion>();
    std::vector<QUrl> openedLinks;
    std::vector<platform::DesktopCommand> startedPrograms;
    std::optional<platform::DesktopCommand> accessibilitySettings;
    std::optional<QString> chosenFolder;
    std::vector<std::pair<QString, QString>> folderDialogs; // title, start folder
    QString licencesFile;
    BuildVersion version{QStringLiteral("1.2.3"), QStringLiteral("45")};
    int restarts = 0;
    ShortcutMechanism shortcutMechanism = ShortcutMechanism::keyGrab;
    std::shared_ptr<platform::DesktopShortcutSettings> desktopShortcuts;
    // XDG_CURRENT_DESKTOP as the window reads it.
    QString desktop;
    std::unique_ptr<SettingsView> view;

    // The Notion services over the real client and the in-memory workspace.
    void useNotionWorkspace()
    {
        auto client = std::make_shared<NotionClient>(
            workspace, *Url::parse(QString::fromLatin1(FakeNotion::kDefaultBaseURL)), clock);
        captureService = std::make_shared<CaptureService>(captureStore, notionToken, client, clock, uuids);
        settingsService = std::make_shared<SettingsService>(captureStore, notionToken, client);
        libraryService = std::make_shared<LibraryService>(captureStore, notionToken, client, QTimeZone::utc());
        deliveryCoordinator = std::make_shared<DeliveryCoordinator>(captureStore, captureService);
    }

    SettingsEnvironment environment()
    {
        SettingsEnvironment env;
        env.openURL = [this](const QUrl& url) { openedLinks.push_back(url); };
        env.chooseFolder = [this](const QString& title, const QString& start) {
            folderDialogs.emplace_back(title, start);
            return chosenFolder;
        };
        env.findAccessibilitySettings = [this] { return accessibilitySettings; };
        env.startProgram = [this](const platform::DesktopCommand& command) { startedPrograms.push_back(command); };
        env.licencesFile = [this] { return licencesFile; };
        env.buildVersion = version;
        env.shortcutMechanism = [this] { return shortcutMechanism; };
        env.captureCommand = [] { return captureCommand(QStringLiteral("/opt/Tack Trove/tacktrove")); };
        env.desktopShortcuts = desktopShortcuts;
        env.desktop = [this] { return desktop; };
        return env;
    }

    // Builds the model when needed, then the window, shows it and waits
    // until it has loaded.
    SettingsView& open(std::optional<SettingsDestination> destination = std::nullopt)
    {
        if (!model)
            build();
        view = std::make_unique<SettingsView>(*model, destination, [this] { ++restarts; }, environment());
        bool loaded = false;
        QObject::connect(view.get(), &SettingsView::loaded, [&loaded] { loaded = true; });
        view->resize(620, 760);
        view->show();
        settle([&loaded] { return loaded; });
        return *view;
    }

    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        T* widget = view->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QString text(const QString& labelName) const { return find<QLabel>(labelName)->text(); }
    void click(const QString& buttonName) { find<QAbstractButton>(buttonName)->click(); }
    // Whether the widget would be on screen (its window is shown).
    bool shown(const QString& name) const { return find(name)->isVisibleTo(view.get()); }
};

// The shell's side of the agent API: a real loopback server on a free port,
// started and stopped as the model asks, reporting its state back.
struct AgentAPIHost {
    AppModel& model;
    std::unique_ptr<AgentAPIServer> server;
    quint16 lastPort = 0;

    explicit AgentAPIHost(AppModel& m) : model(m)
    {
        model.onAgentAPIConfigurationChanged = [this](bool enabled, std::optional<QString> token) {
            server.reset();
            if (!enabled || !token) {
                model.setAgentAPIState(false, std::nullopt);
                return;
            }
            AgentAPIServerOptions options;
            options.port = 0;
            server = std::make_unique<AgentAPIServer>(
                *token, [this](CaptureDraft draft) { return model.createAgentRecord(std::move(draft)); }, options);
            try {
                server->start([this](bool running, std::optional<QString> error) {
                    model.setAgentAPIState(running, std::move(error));
                });
                lastPort = server->port();
            } catch (const AgentAPIServerError& error) {
                model.setAgentAPIState(false, error.errorDescription());
            }
        };
    }
};

} // namespace tt::test
