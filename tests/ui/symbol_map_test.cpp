// Every symbol the windows name is drawn, and every picture they show is in
// the program: a name without a drawing would show a blank (or, since the
// map draws a placeholder for it, a boxed question mark) on every desktop.
#include "onboarding/onboarding_configuration.h"
#include "ui/pictures.h"
#include "ui/symbols.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <gtest/gtest.h>

namespace tt {
namespace {

// Pixels the drawing covers, out of all.
double coverage(const QImage& image)
{
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            covered += qAlpha(image.pixel(x, y)) > 64 ? 1 : 0;
    return double(covered) / double(image.width() * image.height());
}

// The string literals of the sources that stand where a symbol name is
// expected: on a line that speaks of a symbol or an icon, in the form of a
// symbol name ("trash", "checkmark.circle.fill").
QSet<QString> symbolNamesInSources()
{
    const QRegularExpression context(QStringLiteral("[Ss]ymbol|[Ii]con\\(|Heading\\(|systemImage|Symbol\\("));
    const QRegularExpression literal(QStringLiteral("\"([a-z][a-z0-9]*(?:\\.[a-z0-9]+)*)\""));
    const QSet<QString> notNames{QStringLiteral("symbol"), QStringLiteral("systemImage"), QStringLiteral("provider")};
    QSet<QString> found;
    for (const QString& area : {QStringLiteral("/app"), QStringLiteral("/onboarding")}) {
        QDirIterator files(QStringLiteral(TT_SOURCE_DIR) + area, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            QTextStream in(&file);
            while (!in.atEnd()) {
                const QString line = in.readLine();
                if (!context.match(line).hasMatch() || line.trimmed().startsWith(QStringLiteral("//")))
                    continue;
                auto matches = literal.globalMatch(line);
                while (matches.hasNext()) {
                    const QString name = matches.next().captured(1);
                    if (!notNames.contains(name))
                        found.insert(name);
                }
            }
        }
    }
    return found;
}

TEST(SymbolMap, EveryDrawingCoversSomethingAndLeavesGround)
{
    ASSERT_GE(symbols::names().size(), 50);
    for (const QString& name : symbols::names()) {
        const QImage image = symbols::render(name, Qt::black, QSize(48, 48));
        const double covered = coverage(image);
        EXPECT_GT(covered, 0.04) << name.toStdString() << " is (nearly) blank";
        EXPECT_LT(covered, 0.95) << name.toStdString() << " is a solid block";
        const QIcon icon = symbols::icon(name, Qt::black);
        EXPECT_FALSE(icon.isNull()) << name.toStdString();
        EXPECT_GT(coverage(icon.pixmap(24, 24).toImage()), 0.04) << name.toStdString();
    }
}

// Shapes made of overlapping parts are drawn as one outline: no edge of one
// part shows inside another (the raised hand's fingers end at its palm's
// outline, not across the palm).
TEST(SymbolMap, OverlappingPartsShowOneOutline)
{
    const QImage hand = symbols::render(QStringLiteral("hand.raised"), Qt::black, QSize(96, 96));
    const int row = qRound(0.53 * 96); // across the palm, just below where the fingers' gaps end
    for (int x = qRound(0.33 * 96); x <= qRound(0.67 * 96); ++x)
        EXPECT_LE(qAlpha(hand.pixel(x, row)), 64) << "a line inside the palm at x=" << x;
}

TEST(SymbolMap, EveryNameTheCodeUsesIsDrawn)
{
    QSet<QString> used = symbolNamesInSources();
    // The tour's steps name their symbols in data.
    const OnboardingConfiguration tour = OnboardingConfiguration::tackTrove();
    for (const OnboardingStep& step : tour.steps())
        used.insert(step.systemImage);
    ASSERT_GT(used.size(), 30) << "the source walk found too few names to be looking in the right place";
    QStringList missing;
    for (const QString& name : used) {
        if (!symbols::isKnown(name))
            missing.append(name);
    }
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << "symbols without a drawing: " << missing.join(", ").toStdString();
}

// The cloud names the settings use are the library's drawings under another
// name. Each was once copied through a reference into the table that the
// new name's insertion could free (when the name fell into a full part of
// the table, which the process's hash seed decides).
TEST(SymbolMap, ANameForAnotherDrawingDrawsTheSame)
{
    const std::pair<const char*, const char*> aliases[] = {
        {"checkmark.cloud.fill", "checkmark.icloud.fill"},
        {"cloud.slash", "icloud.slash"},
    };
    for (const auto& [name, original] : aliases) {
        ASSERT_TRUE(symbols::isKnown(QString::fromLatin1(name))) << name;
        EXPECT_EQ(symbols::render(QString::fromLatin1(name), Qt::black, QSize(48, 48)),
                  symbols::render(QString::fromLatin1(original), Qt::black, QSize(48, 48)))
            << name;
    }
}

TEST(SymbolMap, AnUnknownNameStillShowsAMark)
{
    const QImage image = symbols::render(QStringLiteral("no.such.symbol"), Qt::black, QSize(32, 32));
    EXPECT_GT(coverage(image), 0.04);
    EXPECT_FALSE(symbols::isKnown(QStringLiteral("no.such.symbol")));
}

TEST(Pictures, EveryPictureTheWindowsShowIsCarriedAndDrawn)
{
    const QStringList carried = pictures::names();
    for (const QString& name : {QStringLiteral("OrlinLogo"), QStringLiteral("MeditatingBeaver"),
                                QStringLiteral("TibboHead"), QStringLiteral("TibboWavingTransparent"),
                                QStringLiteral("TibboThumbsUpTransparent")}) {
        EXPECT_TRUE(carried.contains(name)) << name.toStdString();
        const auto image = pictures::image(name, QSize(120, 120));
        ASSERT_TRUE(image) << name.toStdString();
        EXPECT_GT(coverage(*image), 0.15) << name.toStdString();
        EXPECT_TRUE(pictures::aspectRatio(name).has_value());
    }
    EXPECT_FALSE(pictures::image(QStringLiteral("NoSuchPicture"), QSize(10, 10)));
    EXPECT_FALSE(pictures::aspectRatio(QStringLiteral("NoSuchPicture")));
}

TEST(Pictures, APictureDrawnToAHeightKeepsItsProportions)
{
    for (const QString& name : {QStringLiteral("OrlinLogo"), QStringLiteral("TibboWavingTransparent")}) {
        const auto image = pictures::imageOfHeight(name, 440);
        ASSERT_TRUE(image) << name.toStdString();
        EXPECT_EQ(image->height(), 440);
        EXPECT_EQ(image->width(), qRound(440 * *pictures::aspectRatio(name))) << name.toStdString();
        EXPECT_EQ(*image, *pictures::image(name, image->size())) << name.toStdString();
    }
    EXPECT_FALSE(pictures::imageOfHeight(QStringLiteral("NoSuchPicture"), 440));
    EXPECT_FALSE(pictures::imageOfHeight(QStringLiteral("OrlinLogo"), 0));
}

} // namespace
} // namespace tt
