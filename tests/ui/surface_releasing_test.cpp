#include "ui/surface_releasing.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

using namespace tt;

namespace {

// Runs `onHide` when the watched view is hidden, as a view that lets go of
// its content while its window is put away does.
class HideWatcher final : public QObject {
public:
    HideWatcher(QWidget& view, std::function<void()> onHide) : QObject(&view), onHide_(std::move(onHide))
    {
        view.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous())
            onHide_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onHide_;
};

class Window final : public SurfaceReleasing<QWidget> {
public:
    Window() : SurfaceReleasing<QWidget>(nullptr, Qt::Window) {}
};

} // namespace

// A program that quits with a window open deletes it while it is shown. The
// views inside hear of the hide then, and one that makes its widgets again
// (the profile's dashboard, emptied) must find its window whole: in Qt's own
// teardown the window is half gone, and the new widget's focus chain leads
// into freed memory.
TEST(SurfaceReleasing, AWindowDeletedWhileShownIsPutAwayWhileWhole)
{
    auto* window = new Window;
    auto* view = new QWidget(window);
    auto* field = new QLabel(QStringLiteral("focus"), view);
    field->setFocusPolicy(Qt::StrongFocus);
    (new QVBoxLayout(window))->addWidget(view);
    int remade = 0;
    new HideWatcher(*view, [&] {
        for (QLabel* old : view->findChildren<QLabel*>())
            delete old;
        auto* replacement = new QLabel(QStringLiteral("empty"), view);
        replacement->setFocusPolicy(Qt::StrongFocus);
        ++remade;
    });
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    field->setFocus();

    delete window;
    EXPECT_EQ(remade, 1);
}
