// The question the Cowork hand-off asks when Claude runs without its pages'
// accessibility: its answers and what each one means.
#include "app/shell/model_environment.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

namespace tt::shell {
namespace {

// Answers the question as soon as it shows, with the button of that text;
// none closes it.
std::optional<bool> answer(const std::optional<QString>& button, QStringList* buttons = nullptr)
{
    std::optional<bool> result;
    auto task = askToRestartClaude(QLatin1String(ClaudeTaskCoordinator::restartQuestion));
    QCoro::connect(std::move(task), qApp, [&](bool agreed) { result = agreed; });
    QMessageBox* box = nullptr;
    for (int i = 0; i < 200 && !box; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible())
                box = found;
        }
    }
    EXPECT_TRUE(box) << "no question was shown";
    if (!box)
        return std::nullopt;
    EXPECT_EQ(box->text(), QLatin1String(ClaudeTaskCoordinator::restartQuestion));
    // A question about Claude's window stays above it, whenever that maps.
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    if (buttons) {
        for (QAbstractButton* b : box->buttons())
            buttons->append(b->text());
    }
    if (button) {
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == *button)
                b->click();
        }
    } else {
        box->reject();
    }
    for (int i = 0; i < 200 && !result; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return result;
}

TEST(ClaudeRestartQuestion, RestartsOnlyWhenTheUserSaysSo)
{
    QStringList buttons;
    EXPECT_EQ(answer(QStringLiteral("Restart Claude with accessibility"), &buttons), true);
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Not Now"), QStringLiteral("Restart Claude with accessibility")}));
    EXPECT_EQ(answer(QStringLiteral("Not Now")), false);
    EXPECT_EQ(answer(std::nullopt), false);
}

} // namespace
} // namespace tt::shell
