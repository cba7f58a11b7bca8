/*
 * Shows a window from a struct's constructor and waits for it to become active, so that a test can
 * start sending it keys. A wait that runs out throws nothing but leaves a pointer null, `window`
 * for Settings and `form` for the capture panel, so tests check that pointer first.
 */
#pragma once

// Settings and the capture panel as the shell shows them, active, for the
// keyboard tests.

#include "../settings/settings_fixture.h"

#include "app/capture/capture_form_fixture.h"
#include "app/capture/capture_panel_coordinator.h"
#include "app/capture/capture_view.h"
#include "app/shell/panel_coordinators.h"
#include "support/machine_pace.h"

#include <QTest>

namespace tt::test {

// Settings' window as the shell makes it, on a built fixture's model.
inline std::unique_ptr<shell::SettingsWindowCoordinator> settingsCoordinator(SettingsFixture& fixture)
{
    return std::make_unique<shell::SettingsWindowCoordinator>(
        [&fixture](std::optional<SettingsDestination> destination, std::function<void()> restart, QWidget* parent) {
            // Reads `fixture.model` when called, through a reference, so the fixture must be built
            // by then and outlive the coordinator.
            return new SettingsView(*fixture.model, destination, std::move(restart), fixture.environment(), parent);
        },
        nullptr, nullptr);
}

struct ShownSettings {
    // Declared before the coordinator so that it is destroyed after it: the coordinator's factory
    // refers to it.
    SettingsFixture fixture;
    std::unique_ptr<shell::SettingsWindowCoordinator> coordinator;
    shell::HostWindow* window = nullptr;

    ShownSettings()
    {
        fixture.build();
        coordinator = settingsCoordinator(fixture);
        coordinator->show();
        if (QTest::qWaitForWindowActive(&coordinator->window(), scaledMsecs(std::chrono::milliseconds(5000))))
            window = &coordinator->window();
    }
};

// With a browser's capture.
struct ShownCapturePanel {
    FakePasteboard pasteboard;
    FakeClock clock;
    ConfirmRecorder confirm;
    // Its initializer uses the three members above, which must stay declared first.
    CapturePanelCoordinator coordinator{confirm.function(), pasteboard, clock, nullptr};
    QWidget* panel = nullptr;
    CaptureView* form = nullptr;

    ShownCapturePanel()
    {
        coordinator.show(browserCapture());
        panel = coordinator.panel();
        if (!QTest::qWaitForWindowExposed(panel, scaledMsecs(std::chrono::milliseconds(5000))))
            return;
        panel->activateWindow();
        // `panel` is already set if this fails; only `form` tells that activation succeeded.
        if (QTest::qWaitForWindowActive(panel, scaledMsecs(std::chrono::milliseconds(5000))))
            form = panel->findChild<CaptureView*>();
    }
};

} // namespace tt::test
