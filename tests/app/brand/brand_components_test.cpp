/*
 * Builds each brand widget directly, then checks it two ways: by reading its exposed parts
 * (labels, symbols, layouts, colours) and by drawing it into an image and sampling pixels. Pixel
 * checks go through grab(), which leaves unpainted pixels transparent, and expectColor(), which
 * compares only red, green and blue. Tests that depend on wrapping or layout show the widget and
 * process events before measuring, because geometry is not settled earlier. The tests share no
 * fixture, so each one makes and destroys its own widgets.
 */
#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/text_colors.h"
#include "app/brand/text_styles.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_section_heading.h"
#include "app/brand/orlin_status_banner.h"
#include "app/widgets/record_label_selector.h"
#include "app/brand/tack_icon_view.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

using namespace tt;

namespace {

// Draws the widget and its children without the window background, so a pixel nobody painted keeps
// alpha 0 and tests can tell ink from emptiness. The image has the widget's logical size, so pixel
// coordinates equal widget coordinates.
QImage grab(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory; without this fill the alpha checks would read
    // garbage.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Alpha is not compared, so callers that care about opacity check it themselves. The tolerance is
// inclusive and per channel; the default 0 demands an exact match.
void expectColor(const QColor& actual, int r, int g, int b, int tolerance = 0)
{
    EXPECT_NEAR(actual.red(), r, tolerance);
    EXPECT_NEAR(actual.green(), g, tolerance);
    EXPECT_NEAR(actual.blue(), b, tolerance);
}

TEST(OrlinBrandColors, EightBitValues)
{
    struct Case {
        const char* name;
        QColor color;
        int r, g, b;
    };
    const Case cases[]{
        {"accent", OrlinBrand::accent(), 191, 107, 46},
        {"accentSoft", OrlinBrand::accentSoft(), 224, 166, 102},
        {"highlight", OrlinBrand::highlight(), 199, 79, 64},
        {"amber", OrlinBrand::amber(), 224, 166, 102},
        {"canvas", OrlinBrand::canvas(), 250, 250, 247},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures raised inside expectColor, which would otherwise not tell
        // which colour was wrong.
        SCOPED_TRACE(c.name);
        expectColor(c.color, c.r, c.g, c.b);
        EXPECT_EQ(c.color.alpha(), 255);
        // QColor's equality also compares the colour model, so a colour stored as HSV would fail
        // here even if it looked the same on screen.
        EXPECT_EQ(c.color, c.color.toRgb()); // plain sRGB components
    }
    EXPECT_EQ(OrlinBrand::amber(), OrlinBrand::accentSoft());
}

TEST(OrlinStatusBanner, ErrorAndInfoLooks)
{
    struct Case {
        bool isError;
        const char* symbol;
        QColor tone;
    };
    const Case cases[]{
        {true, "exclamationmark.circle.fill", QColor(Qt::red)},
        {false, "info.circle.fill", OrlinBrand::accent()},
    };
    // The markup and the ampersand matter: text() returns this string under any text format, so
    // the PlainText check below is what shows that the tags are displayed literally.
    const QString message = QStringLiteral("Saved <b>locally</b> & queued");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        OrlinStatusBanner banner(message, c.isError);
        EXPECT_EQ(banner.symbol()->symbolName(), c.symbol);
        EXPECT_EQ(banner.symbol()->color(), c.tone);
        QColor background = c.tone;
        // The background is the tone itself at 7.5% opacity, about 19 of 255. Using the same
        // setter on the same tone gives the same rounding, so exact equality can be expected.
        background.setAlphaF(0.075f);
        EXPECT_EQ(banner.backgroundColor(), background);

        QLabel* label = banner.messageLabel();
        EXPECT_EQ(label->text(), message);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The expected colour is derived from the label's own palette, so the check holds under a
        // light or a dark theme.
        EXPECT_EQ(label->palette().color(QPalette::WindowText), TextStyle::secondary(label->palette()));
        EXPECT_EQ(banner.accessibleName(), QStringLiteral("Status: ") + message);

        const auto* row = qobject_cast<QHBoxLayout*>(banner.layout());
        // A fatal check, because the next lines dereference the row.
        ASSERT_TRUE(row);
        EXPECT_EQ(row->spacing(), 9);
        EXPECT_EQ(row->contentsMargins(), QMargins(14, 11, 14, 11));
    }
}

TEST(OrlinStatusBanner, LongMessageWrapsWithTheIconCentredBesideIt)
{
    const QString longMessage =
        QStringLiteral("The optional Notion export can be retried later, once the connection is back and the "
                       "workspace accepts new pages again. Nothing was lost.");
    OrlinStatusBanner banner(longMessage, false);
    // A first guess at the height: heightForWidth() can answer zero or less when no height depends
    // on width, and then the size hint is used instead.
    banner.resize(260, banner.heightForWidth(260) > 0 ? banner.heightForWidth(260) : banner.sizeHint().height());
    banner.show();
    QCoreApplication::processEvents();
    // Once shown, the layout knows the real fonts and margins, so the height is asked again for
    // the same 260 pixels and the banner gets exactly what it needs.
    banner.resize(260, banner.layout()->totalHeightForWidth(260));
    QCoreApplication::processEvents();

    QLabel* label = banner.messageLabel();
    EXPECT_TRUE(label->wordWrap());
    const int lineHeight = label->fontMetrics().lineSpacing();
    EXPECT_GE(label->height(), 2 * lineHeight) << "the message should take several lines";
    // Compares the given height with what the label needs at the width it really received, which
    // is less than 260 because of the icon, spacing and margins.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line may be cut";
    // One pixel of slack, since the centres of integer rectangles round differently for odd and
    // even heights.
    EXPECT_NEAR(banner.symbol()->geometry().center().y(), label->geometry().center().y(), 1);
}

TEST(OrlinSectionHeading, TitleAloneHasNoSecondLine)
{
    OrlinSectionHeading heading(QStringLiteral("bolt"), QStringLiteral("Shortcut"), std::nullopt);
    EXPECT_EQ(heading.subtitleLabel(), nullptr);
    // findChildren searches the whole tree, so a count of one also rules out an empty or hidden
    // subtitle label that would still take up space.
    EXPECT_EQ(heading.findChildren<QLabel*>().size(), 1);
    EXPECT_EQ(heading.titleLabel()->text(), "Shortcut");
    EXPECT_EQ(heading.titleLabel()->font().weight(), QFont::DemiBold);
    EXPECT_EQ(heading.iconTile()->size(), QSize(30, 30));
    EXPECT_EQ(heading.iconSymbol()->symbolName(), "bolt");
    EXPECT_EQ(heading.iconSymbol()->color(), OrlinBrand::accent());
    EXPECT_EQ(heading.layout()->spacing(), 11);
    EXPECT_EQ(heading.accessibleName(), "Shortcut");
}

TEST(OrlinSectionHeading, LongSubtitleWrapsInsteadOfBeingCut)
{
    const QString subtitle = QStringLiteral("Choose the key combination that opens the capture panel from any "
                                            "application, then apply it to replace the current one.");
    OrlinSectionHeading heading(QStringLiteral("keyboard"), QStringLiteral("Shortcut"), subtitle);
    ASSERT_NE(heading.subtitleLabel(), nullptr);
    EXPECT_EQ(heading.subtitleLabel()->text(), subtitle);
    EXPECT_TRUE(heading.subtitleLabel()->wordWrap());
    EXPECT_EQ(heading.accessibleName(), QStringLiteral("Shortcut, ") + subtitle);

    // The height of 10 is only a placeholder; the layout supplies the real one for a width of 240
    // after the first round of events.
    heading.resize(240, 10);
    heading.show();
    QCoreApplication::processEvents();
    heading.resize(240, heading.layout()->totalHeightForWidth(240));
    QCoreApplication::processEvents();
    QLabel* label = heading.subtitleLabel();
    EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A title in rows 0
    // to 19 with a subtitle starting at 22 gives 22 - 19 - 1 = 2 free rows.
    EXPECT_EQ(label->y() - heading.titleLabel()->geometry().bottom() - 1, 2);
}

TEST(RecordLabelSelector, TogglesEachLabelAndAllowsTheEmptySet)
{
    RecordLabelSelector selector({RecordLabel::work});
    QToolButton* work = selector.button(RecordLabel::work);
    QToolButton* personal = selector.button(RecordLabel::personal);
    ASSERT_TRUE(work && personal);
    EXPECT_EQ(work->text(), "Work");
    EXPECT_EQ(personal->text(), "Personal");
    // Work first, then Personal.
    const auto* row = selector.layout();
    // Layout positions are compared rather than coordinates, so the order can be checked before
    // the selector is shown.
    EXPECT_EQ(row->indexOf(work), 0);
    EXPECT_EQ(row->indexOf(personal), 1);
    EXPECT_EQ(row->spacing(), 8);

    // Checks that the checked state, the symbol and the tint agree, since a button could toggle
    // while still showing its old mark. The unselected tint comes from the selector's palette.
    auto expectLook = [&](QToolButton* button, bool selected) {
        EXPECT_EQ(button->isChecked(), selected);
        EXPECT_EQ(button->property("symbolName").toString(),
                  selected ? "checkmark.circle.fill" : "circle");
        EXPECT_EQ(button->property("tint").value<QColor>(),
                  selected ? TextColor::highlight() : TextStyle::secondary(selector.palette()));
    };
    expectLook(work, true);
    expectLook(personal, false);

    // Collects every emitted selection in order, so both the number of signals and their contents
    // can be checked after the clicks.
    std::vector<std::set<RecordLabel>> reported;
    QObject::connect(&selector, &RecordLabelSelector::selectionChanged,
                     [&reported](const std::set<RecordLabel>& s) { reported.push_back(s); });
    selector.show();
    QTest::mouseClick(work, Qt::LeftButton);
    // Unticking the last label leaves an empty set; the selector does not force one label to stay
    // on. The three clicks lead from {work} through {} and {personal} to both labels.
    EXPECT_EQ(selector.selection(), std::set<RecordLabel>{});
    expectLook(work, false);
    QTest::mouseClick(personal, Qt::LeftButton);
    EXPECT_EQ(selector.selection(), std::set<RecordLabel>{RecordLabel::personal});
    expectLook(personal, true);
    QTest::mouseClick(work, Qt::LeftButton);
    EXPECT_EQ(selector.selection(), (std::set<RecordLabel>{RecordLabel::work, RecordLabel::personal}));
    // One report for each click. It is fatal because the entries are indexed next.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0], std::set<RecordLabel>{});
    EXPECT_EQ(reported[1], std::set<RecordLabel>{RecordLabel::personal});

    // Showing the model's selection does not report it back.
    selector.setSelection({});
    // The selection went from both labels to none here, so a setter that emitted would have made
    // this four. The look of the work button shows that the buttons still followed.
    EXPECT_EQ(reported.size(), 3u);
    expectLook(work, false);
}

TEST(TackIconView, StrokeWidthsHaveMinimumsAndScaleWithSize)
{
    struct Case {
        qreal size;
        qreal widths[3];
    };
    // The widths fit 0.17, 0.22 and 0.055 of the size with floors of 3, 4 and 1. At 40 that gives
    // 6.8, 8.8 and 2.2; at 16 it would give 2.72, 3.52 and 0.88, so all three floors apply.
    const Case cases[]{{10, {3, 4, 1}}, {100, {17, 22, 5.5}}, {16, {3, 4, 1}}, {40, {6.8, 8.8, 2.2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto strokes = TackIconView::strokes(QSizeF(c.size, 0.72 * c.size), c.size);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(strokes[i].width, c.widths[i], 1e-9);
    }

    TackIconView small(10);
    EXPECT_DOUBLE_EQ(small.frameSize().width(), 10);
    EXPECT_DOUBLE_EQ(small.frameSize().height(), 7.2);
    // The frame is 7.2 high but a widget has whole pixels, so the height rounds up to 8 rather
    // than cutting the drawing.
    EXPECT_EQ(small.size(), QSize(10, 8));

    const auto strokes = TackIconView::strokes(QSizeF(100, 72), 100);
    // Points scale with the frame, not with the size alone: the vertical fractions are taken of
    // 72, so this one lies at 37.44.
    EXPECT_EQ(strokes[0].from, QPointF(59, 0.52 * 72));
    EXPECT_EQ(strokes[1].to, QPointF(91, 0.40 * 72));
    EXPECT_EQ(strokes[2].join, Qt::MiterJoin);
    EXPECT_EQ(strokes[0].join, Qt::RoundJoin);
    expectColor(strokes[1].color, 97, 48, 18);
    expectColor(strokes[2].color, 191, 117, 56);
}

TEST(TackIconView, DrawsTheBranchAcrossTheFrame)
{
    TackIconView icon(100);
    ASSERT_EQ(icon.size(), QSize(100, 72));
    const QImage image = grab(icon);
    // The middle of the long branch is dark brown; the top-left corner stays empty.
    const QPointF mid = (QPointF(8, 0.72 * 72) + QPointF(91, 0.40 * 72)) / 2;
    // The midpoint is (49.5, 40.32), which rounds to pixel (50, 40). The expected colour is that
    // of the second stroke, with slack of 3 for smoothed edges.
    expectColor(image.pixelColor(mid.toPoint()), 97, 48, 18, 3);
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

TEST(OrlinLogoView, WithoutArtworkShowsTheInsetPaperclip)
{
    OrlinLogoView logo(100, std::nullopt);
    EXPECT_FALSE(logo.showsArtwork());
    EXPECT_EQ(logo.size(), QSize(100, 100));
    const QImage image = grab(logo);
    // The fallback mark takes its colour from the palette, so the test reads the expected value
    // there instead of fixing one.
    const QColor tint = logo.palette().color(QPalette::Highlight);
    int inked = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Transparent pixels are skipped, so the margin rule applies to every pixel that
            // carries any ink, however faint.
            if (pixel.alpha() == 0)
                continue;
            ++inked;
            // Nothing is drawn in the 20% margin.
            EXPECT_TRUE(x >= 19 && x <= 80 && y >= 19 && y <= 80) << x << "," << y;
            // Partly covered edge pixels can lose colour precision through their alpha, so only
            // fully opaque ones must match the tint. The bounds 19 and 80 likewise allow one
            // smoothed pixel on either side of the 20 to 80 area.
            if (pixel.alpha() == 255) {
                EXPECT_EQ(pixel.rgb(), tint.rgb());
            }
        }
    }
    // Guards against a blank image, which would pass the loop without a single check.
    EXPECT_GT(inked, 100);
}

TEST(OrlinLogoView, ArtworkFillsTheRoundedSquare)
{
    QImage art(40, 40, QImage::Format_ARGB32);
    // One flat colour, so scaling 40 pixels up to 100 cannot change the values sampled below.
    art.fill(QColor(0, 160, 0));
    OrlinLogoView logo(100, art);
    EXPECT_TRUE(logo.showsArtwork());
    const QImage image = grab(logo);
    EXPECT_EQ(image.pixelColor(50, 50), QColor(0, 160, 0));
    // One row below the top edge the artwork is already at full colour, so unlike the paperclip it
    // has no margin.
    EXPECT_EQ(image.pixelColor(50, 1), QColor(0, 160, 0));
    // The corner is cut by the radius of 22.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
    // The pixel's centre is 20.5 away from the corner circle's centre in both directions, about 29
    // in all and so outside the radius of 22.
    EXPECT_EQ(image.pixelColor(98, 98).alpha(), 0);
}

// The installed logo is drawn for the size each view shows: the same
// picture at 48 and at 96 pixels, not one large copy scaled down.
TEST(OrlinLogoView, TheInstalledArtworkIsDrawnAtTheSizeShown)
{
    for (const int side : {48, 96}) {
        OrlinLogoView logo(side);
        ASSERT_TRUE(logo.showsArtwork()) << side;
        const QImage image = grab(logo);
        ASSERT_EQ(image.size(), QSize(side, side));
        // Asks for the picture at the same side the view has. A view that scaled a larger copy
        // would differ from it in the sampled pixels.
        const std::optional<QImage> drawn = OrlinBrand::logo(side);
        ASSERT_TRUE(drawn) << side;
        // Away from the rounded corners the view shows the picture as drawn.
        for (const QPoint at : {QPoint(side / 2, side / 2), QPoint(side / 4, side / 2), QPoint(side / 2, side - 3)})
            EXPECT_EQ(image.pixelColor(at).rgba(), drawn->pixelColor(at).rgba()) << side << " at " << at.x() << "," << at.y();
    }
}

TEST(OrlinCard, PadsItsContentAndCastsASoftShadow)
{
    auto* content = new QLabel(QStringLiteral("Inside"));
    // The pointer owns the card, and the content belongs to the card as its child, so the label
    // must not be deleted separately.
    std::unique_ptr<QWidget> card(orlinCard(content, 16));
    EXPECT_EQ(content->parentWidget(), card.get());
    card->resize(300, 120);
    card->show();
    QCoreApplication::processEvents();
    // The padding is taken off both sides: 300 by 120 leaves 268 by 88, starting at (16, 16).
    EXPECT_EQ(content->geometry(), QRect(16, 16, 300 - 32, 120 - 32));

    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->offset(), QPointF(0, 8));
    EXPECT_EQ(shadow->blurRadius(), 18);
    // Black at alpha 14 of 255, roughly 5.5%, is what keeps the shadow soft.
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 14));
}

// The corner value is a plain blend of canvas and accent: red 250 * 0.86 + 191 * 0.14 = 241.74, so
// 242, and by the same sum green 230 and blue 219. A slack of 2 covers gradient rounding.
TEST(OrlinBackdrop, WarmCornerOverCanvas)
{
    OrlinBackdrop backdrop;
    backdrop.resize(800, 600);
    const QImage image = grab(backdrop);
    // Far from the wash and the glow only the canvas shows.
    expectColor(image.pixelColor(799, 599), 250, 250, 247);
    // The top-left corner carries the accent at 14%.
    expectColor(image.pixelColor(0, 0), qRound(250 * 0.86 + 191 * 0.14), qRound(250 * 0.86 + 107 * 0.14),
                qRound(247 * 0.86 + 46 * 0.14), 2);
    // The glow's centre, 360 right of and 240 above the middle, is warmer than the canvas.
    const QColor glow = image.pixelColor(400 + 360, 300 - 240);
    // Only the direction is checked: a warm tint over the canvas lowers blue below 247, whatever
    // the glow's exact strength.
    EXPECT_LT(glow.blue(), 247);
}

// The account windows' symbols are drawn, so they show without an icon
// theme: each leaves ink in its square in the colour asked for.
TEST(BrandSymbols, AccountSymbolsAreDrawnInTheirColour)
{
    for (const char* name : {"person.crop.circle", "checkmark.shield.fill", "envelope.badge", "globe",
                             "square.and.arrow.down"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isDrawnSymbol(QString::fromLatin1(name)));
        const QImage image = renderSymbol(QString::fromLatin1(name), QColor(Qt::blue), QSize(32, 32));
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Looks at nearly opaque pixels only, since smoothed edges may not carry the pure
                // colour.
                if (pixel.alpha() > 200) {
                    ++inked;
                    EXPECT_EQ(pixel.blue(), 255);
                    EXPECT_EQ(pixel.red(), 0);
                }
            }
        }
        // Of the 1024 pixels more than 32 but fewer than 768 must be inked, which rejects both an
        // empty image and a solid block.
        EXPECT_GT(inked, 32);
        EXPECT_LT(inked, 32 * 32 * 3 / 4) << "a mark, not a filled square";
    }
}

TEST(OrlinBrandImages, MenuBarIconWithAndWithoutArtwork)
{
    const MenuBarIcon fallback = OrlinBrand::makeMenuBarIcon(std::nullopt);
    EXPECT_TRUE(fallback.isTemplate);
    // A mask icon hands its colouring to the platform, so only the shape counts; the artwork icon
    // below keeps its own colours and must not be a mask.
    EXPECT_TRUE(fallback.icon.isMask());
    EXPECT_EQ(fallback.accessibleDescription, "TackTrove");
    EXPECT_FALSE(fallback.icon.isNull());
    const QImage paw = fallback.icon.pixmap(18, 18).toImage();
    EXPECT_GT(paw.pixelColor(9, 13).alpha(), 0);

    // The head is an 8 by 8 blue square in the middle of a transparent picture, so at 18 by 18 the
    // centre is blue while the pixels further out show what was drawn behind it.
    QImage head(36, 36, QImage::Format_ARGB32);
    head.fill(Qt::transparent);
    for (int y = 14; y < 22; ++y)
        for (int x = 14; x < 22; ++x)
            head.setPixelColor(x, y, Qt::blue);
    const MenuBarIcon artwork = OrlinBrand::makeMenuBarIcon(head);
    EXPECT_FALSE(artwork.isTemplate);
    EXPECT_FALSE(artwork.icon.isMask());
    EXPECT_EQ(artwork.accessibleDescription, "TackTrove");
    const QImage drawn = artwork.icon.pixmap(18, 18).toImage();
    EXPECT_EQ(drawn.pixelColor(9, 9), QColor(Qt::blue));
    EXPECT_EQ(drawn.pixelColor(9, 2), QColor(Qt::white)); // the white disc behind the head
    // The corner lies outside the disc, so the icon has no square background.
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);

    // The process-wide member always has an image.
    EXPECT_FALSE(OrlinBrand::menuBarIcon().icon.isNull());
}

TEST(OrlinBrandImages, TheBundlePicturesAreCarried)
{
    // These checks are fatal because the optional is dereferenced below. A present optional could
    // still hold a null image, so that is checked as well.
    ASSERT_TRUE(OrlinBrand::logo(64));
    ASSERT_TRUE(OrlinBrand::meditatingBeaver(104));
    EXPECT_FALSE(OrlinBrand::logo(64)->isNull());
    EXPECT_FALSE(OrlinBrand::menuBarIcon().isTemplate); // the head artwork, not the paw-print stand-in
}

} // namespace
