// Text on the brand backdrop is readable: every text colour reaches 4.5:1
// on the backdrop's darkest point and on its own light tint, the way the
// library lays urgency colours over their 12 % background.
#include "app/brand/orlin_brand.h"
#include "app/brand/text_colors.h"
#include "app/brand/text_styles.h"
#include "app/library/common/library_formatting.h"
#include "app/library/common/library_palette.h"
#include "ui/contrast.h"

#include <QPalette>

#include <gtest/gtest.h>

namespace tt {
namespace {

TEST(TextColors, EveryTextColourReadsOnTheBackdrop)
{
    const QColor ground = TextColor::darkestBackdrop();
    for (const QColor& color : TextColor::all()) {
        EXPECT_GE(ui::contrastRatio(color, ground), 4.5) << color.name().toStdString();
        EXPECT_GE(ui::contrastRatio(color, TextColor::over(ground, color, 0.12)), 4.5)
            << color.name().toStdString() << " on its own tint";
        EXPECT_GE(ui::contrastRatio(color, OrlinBrand::canvas()), 4.5) << color.name().toStdString();
    }
    EXPECT_GE(ui::contrastRatio(TextStyle::secondary(QPalette()), ground), 4.5);
}

TEST(TextColors, TheBrandColoursThemselvesWouldNotHaveRead)
{
    // What the darkened colours replace: the amber "due soon" title was
    // about 2:1, the accent about 3:1.
    const QColor ground = TextColor::darkestBackdrop();
    EXPECT_LT(ui::contrastRatio(OrlinBrand::amber(), ground), 2.5);
    EXPECT_LT(ui::contrastRatio(OrlinBrand::accent(), ground), 4.5);
    EXPECT_NEAR(ui::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
}

TEST(TextColors, TheLibraryDrawsUrgencyInTheReadableColours)
{
    const UserCalendar calendar{QTimeZone::utc(), {Qt::Saturday, Qt::Sunday}};
    NotionListItem item;
    item.type = CaptureType::task;
    const QDateTime now(QDate(2026, 12, 12), QTime(12, 0), QTimeZone::utc());
    item.dueDate = now.addDays(-2);
    EXPECT_EQ(taskUrgencyColor(item, now, calendar), library_palette::red());
    EXPECT_EQ(library_palette::red(), TextColor::red());
    EXPECT_EQ(library_palette::amber(), TextColor::amber());
}

} // namespace
} // namespace tt
