#pragma once

#include "app/shell/window_contents.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace tt {
class AppModel;
} // namespace tt

namespace tt::shell {

// A plain stand-in for the settings view, which has a window of its own in
// the making: enough to see the shortcut and restart the tour. The
// coordinators take any view, so the finished one replaces it here.

// The settings window's stand-in: the shortcut, selection access and the tour.
class InterimSettingsView final : public QWidget {
    Q_OBJECT
public:
    InterimSettingsView(AppModel& model, std::function<void()> restartOnboarding, QWidget* parent = nullptr);

private:
    void modelChanged();

    AppModel& model_;
    QLabel* shortcut_ = nullptr;
    QLabel* access_ = nullptr;
    QLabel* status_ = nullptr;
};

// The window contents made of these stand-ins.
// The window contents: the account gate and the user profile, with the
// settings stand-in.
WindowContents interimWindowContents(AppModel& model);

} // namespace tt::shell
