// A tiling compositor gives the main window whatever width its column has,
// below the window's smallest size too: the library's rows wrap instead of
// laying their controls over each other.

#include "app_model_fixture.h"
#include "window_checks.h"

#include "app/library/library_binding.h"
#include "app/library/library_view.h"
#include "core/sync/cloud_record_service.h"
#include "app/focus/quiet_focus_timer.h"

namespace tt::test {
namespace {

TEST(WindowsNarrow, theLibraryTiledNarrowLaysNothingOverAnything)
{
    ModelFixture f;
    AppModel& model = f.signedInWithTasks({QStringLiteral("Write the report")});
    // A parent without a layout: the tile's size is imposed, whatever the
    // view would ask for.
    QWidget tile;
    tile.resize(1280, 800);
    LibraryView* view = LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), &tile);
    tile.show();
    for (const int width : {250, 320, 500, 1264}) {
        SCOPED_TRACE(width);
        view->setGeometry(0, 0, width, 800);
        settleWindows();
        EXPECT_EQ(view->width(), width);
        expectNoOverlaps(view, "the library");
    }
}

} // namespace
} // namespace tt::test
