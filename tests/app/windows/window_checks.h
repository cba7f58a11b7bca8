#pragma once

// Checks by geometry that a window shows all of itself on the screen it is
// on: the window within the screen's free area, and every control within
// the window, reachable without a horizontal scroll, its text whole.

#include "support/machine_pace.h"
#include "ui/contrast.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QStyle>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <iostream>
#include <map>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace tt::test {

inline void settleWindows(int turns = 5)
{
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

// The screen configuration the test runs in ("1280x800", "2x", "font"),
// named by the test's environment; pictures go into a folder of that name.
inline QString screenConfiguration()
{
    const QString name = qEnvironmentVariable("TT_SCREEN_CONFIGURATION");
    return name.isEmpty() ? QStringLiteral("default") : name;
}

inline void keepPicture(QWidget* window, const QString& name)
{
    settleWindows();
    const QString folder = QStringLiteral(TT_SCREENSHOT_FOLDER "/") + screenConfiguration();
    QDir().mkpath(folder);
    window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The part of `widget` its window shows, clipped by every parent.
inline QRect shownPartOf(const QWidget* widget)
{
    const QWidget* window = widget->window();
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* parent = widget->parentWidget(); parent && parent != window && !widget->isWindow();
         parent = parent->parentWidget())
        shown &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
    return shown & window->rect();
}

inline bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
           || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
           || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget);
}

// The name a failure gives a widget: its object name, else its text.
inline std::string describe(const QWidget* widget)
{
    QString name = widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(button->text());
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        name += QStringLiteral(" \"%1\"").arg(label->text().left(40));
    if (name.isEmpty())
        name = QString::fromLatin1(widget->metaObject()->className());
    return name.toStdString();
}

inline void expectFrameOnScreen(const QWidget* window, const char* what)
{
    const QRect available = window->screen()->availableGeometry();
    // A window that grew or moved is placed by the window manager in its own
    // time.
    // The toolkit measures the frame once, when the window manager frames
    // the window; on a busy machine it can measure the frame while that is
    // still 0x0, and keeps an empty frame until the window moves. A frame
    // smaller than its window is no frame: the window itself is checked.
    const auto placed = [&] {
        const QRect frame = window->frameGeometry();
        return frame.width() < window->width() || frame.height() < window->height() ? window->geometry() : frame;
    };
    const bool inside = QTest::qWaitFor([&] { return available.contains(placed()); }, scaledMsecs(std::chrono::milliseconds(10000)));
    EXPECT_TRUE(inside) << what << " runs off the screen's free area: frame " << window->frameGeometry().x() << ","
                        << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x"
                        << window->frameGeometry().height() << " in " << available.width() << "x"
                        << available.height();
}

// Scrolls every area `widget` sits in so that the whole of it shows, as a
// user scrolls to a control (a field's own request brings only its cursor).
inline void scrollIntoView(QWidget* widget)
{
    const QPointer<QWidget> pointer(widget);
    QList<QPointer<QScrollArea>> scrolls;
    for (QWidget* parent = widget->parentWidget(); parent && parent != widget->window(); parent = parent->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(parent);
        if (scroll && scroll->widget() && scroll->widget()->isAncestorOf(widget))
            scrolls.append(scroll);
    }
    // Scrolling runs the event loop, which may replace the widget.
    for (const QPointer<QScrollArea>& scroll : scrolls) {
        if (!scroll || !pointer)
            break;
        const QRect place(widget->mapTo(scroll->widget(), QPoint()), widget->size());
        QScrollBar* bar = scroll->verticalScrollBar();
        if (place.bottom() >= bar->value() + scroll->viewport()->height())
            bar->setValue(place.bottom() + 1 - scroll->viewport()->height());
        if (place.top() < bar->value())
            bar->setValue(place.top());
        QCoreApplication::processEvents();
    }
}

// Every visible control of `window`, each scrolled into view where it sits
// in a scrolling area: within the window and the screen, whole, its text
// not cut. Returns how many were looked at.
inline int expectControlsReachable(QWidget* window, const char* what)
{
    int looked = 0;
    const QRect screen = window->screen()->geometry();
    // Scrolling runs the event loop, which may replace some of them.
    QList<QPointer<QWidget>> widgets;
    for (QWidget* widget : window->findChildren<QWidget*>())
        widgets.append(widget);
    const QPointer<QWidget> shownWindow(window);
    for (const QPointer<QWidget>& pointer : widgets) {
        if (!shownWindow) {
            ADD_FAILURE() << what << " went away while it was looked at";
            break;
        }
        QWidget* widget = pointer.data();
        if (!widget || !widget->isVisibleTo(window) || widget->window() != window)
            continue;
        // A scrolling area never hides its content sideways.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget);
            area && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0)
                << what << ": " << describe(area) << " is wider than its view by "
                << area->horizontalScrollBar()->maximum();
        }
        const bool control = isControl(widget);
        auto* label = qobject_cast<QLabel*>(widget);
        if (!control && !label)
            continue;
        // A table's cells scroll with the table.
        bool inTable = false;
        for (QWidget* parent = widget->parentWidget(); parent && parent != window; parent = parent->parentWidget())
            inTable = inTable || qobject_cast<QAbstractItemView*>(parent);
        if (inTable)
            continue;
        // Parts of a compound control (a spin box's line edit) go with it.
        if (qobject_cast<QLineEdit*>(widget)
            && (qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) || qobject_cast<QComboBox*>(widget->parentWidget())))
            continue;
        scrollIntoView(widget);
        if (!pointer || !shownWindow)
            continue;
        const QRect shown = shownPartOf(widget);
        if (control) {
            ++looked;
            EXPECT_EQ(shown.size(), widget->size())
                << what << ": " << describe(widget) << " is cut off (" << shown.width() << "x" << shown.height()
                << " of " << widget->width() << "x" << widget->height() << ")";
            const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            EXPECT_TRUE(screen.contains(global)) << what << ": " << describe(widget) << " is off the screen";
        }
        // Text that does not wrap needs its width.
        QString text = label ? label->text()
                                   : (qobject_cast<QAbstractButton*>(widget) ? static_cast<QAbstractButton*>(widget)->text()
                                                                            : QString());
        if (label && label->buddy())
            text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        if (!text.isEmpty() && !(label && (label->wordWrap() || !label->pixmap().isNull()))) {
            const int needed = label ? QFontMetrics(label->font()).horizontalAdvance(text.split(QLatin1Char('\n')).first())
                                     : widget->minimumSizeHint().width();
            if (label && label->textFormat() != Qt::PlainText && Qt::mightBeRichText(text))
                continue;
            const int room = label ? label->contentsRect().width() : widget->width();
            EXPECT_GE(room + 1, needed) << what << ": the text of " << describe(widget) << " is cut (" << room
                                        << " for " << needed << ")";
        }
    }
    return looked;
}

inline double drawnContrastIn(const QImage& picture, const QRect& area, const QColor& declared);

// The contrast of a button's text as drawn: the colour that fills most of
// the button's text area, and the colour there that stands out from it
// most (the glyphs' solid cores). Measured in the window's own picture, so
// that a flat button is measured on what shows behind it.
inline double drawnTextContrast(const QImage& picture, const QWidget* window, const QAbstractButton* button)
{
    const QFontMetrics metrics(button->font());
    const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    const int textWidth = std::min(button->width() - 8, metrics.horizontalAdvance(button->text()) + iconWidth);
    const int textHeight = std::min(button->height() - 6, metrics.height());
    QRect area(0, 0, textWidth, textHeight);
    const QRect place(button->mapTo(window, QPoint()), button->size());
    area.moveCenter(place.center());
    // A check box's text follows its box.
    if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
        const int box = button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button)
                        + button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
        area.moveLeft(place.left() + box);
        area.setWidth(std::min(metrics.horizontalAdvance(button->text()), place.width() - box));
    }
    // The text's own colour where it is drawn in it: thin strokes of small
    // text have few pixels of their full colour.
    const QColor declared = button->palette().color(
        qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button) ? QPalette::WindowText
                                                                                           : QPalette::ButtonText);
    return drawnContrastIn(picture, area, declared);
}

// The contrast of text drawn in `area` (window coordinates) of the window's
// picture: the colour that fills most of the area is the background; the
// text is drawn in `declared` where that colour is there, else it is the
// colour that stands out from the background most.
inline double drawnContrastIn(const QImage& picture, const QRect& area, const QColor& declared)
{
    const qreal ratio = picture.devicePixelRatio();
    const QRect pixels(QPoint(qRound(area.left() * ratio), qRound(area.top() * ratio)),
                       QSize(qRound(area.width() * ratio), qRound(area.height() * ratio)));
    const QImage part = picture.copy(pixels).convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            ++counts[part.pixel(x, y)];
    if (counts.empty())
        return 21;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24
               && std::abs(qBlue(a) - qBlue(b)) <= 24;
    };
    double best = 1;
    bool declaredDrawn = false;
    for (const auto& [colour, count] : counts) {
        // A lone pixel is an edge's blend or noise, not a glyph.
        if (count >= 2)
            best = std::max(best, ui::contrastRatio(QColor(colour), QColor(background)));
        declaredDrawn = declaredDrawn || (colour != background && near(colour, declared.rgb()));
    }
    // A declared colour that is the background's is not what the text is
    // drawn in (the style draws it another way).
    const double declaredContrast = ui::contrastRatio(declared, QColor(background));
    return declaredDrawn && declaredContrast > 1.5 ? declaredContrast : best;
}

// Every enabled button with text in the window reads at 4.5:1 at least.
// Returns the lowest contrast measured.
inline double expectButtonTextContrast(QWidget* window, const char* what)
{
    const QImage picture = window->grab().toImage();
    double lowest = 21;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || !button->isEnabled() || button->text().isEmpty()
            || button->window() != window)
            continue;
        if (shownPartOf(button).size() != button->size())
            continue; // scrolled out of view; measured where it shows
        const double contrast = drawnTextContrast(picture, window, button);
        lowest = std::min(lowest, contrast);
        EXPECT_GE(contrast, 4.5) << what << ": the text of " << describe(button) << " reads at " << contrast << ":1";
    }
    return lowest;
}

// Every other text of the window reads at 4.5:1 at least: each label as
// drawn, and the placeholder of every empty field on the field's ground.
// Returns the lowest contrast measured.
inline double expectLabelTextContrast(QWidget* window, const char* what)
{
    const QImage picture = window->grab().toImage();
    double lowest = 21;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->window() != window || label->text().trimmed().isEmpty()
            || !label->pixmap().isNull() || !label->isEnabled())
            continue;
        if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text()))
            continue;
        if (shownPartOf(label).size() != label->size())
            continue;
        const QRect contents = label->contentsRect();
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        QRect text = QFontMetrics(label->font()).boundingRect(contents, flags, label->text()) & contents;
        if (text.isEmpty())
            continue;
        text.moveTopLeft(label->mapTo(window, text.topLeft()));
        const QColor declared = label->palette().color(label->foregroundRole());
        // A lone dash ("no value") is one thin horizontal stroke: where it
        // falls between two rows of pixels, none of them has its full
        // colour, so the colour it is drawn in is measured on the ground.
        const bool loneDash = label->text().trimmed() == QStringLiteral("\u2014");
        const double contrast =
            loneDash ? ui::contrastRatio(declared, QColor(picture.pixel(text.topLeft() * picture.devicePixelRatio())))
                     : drawnContrastIn(picture, text, declared);
        lowest = std::min(lowest, contrast);
        EXPECT_GE(contrast, 4.5) << what << ": the text of " << describe(label) << " reads at " << contrast << ":1";
    }
    const auto placeholder = [&](QWidget* field, const QString& text, bool empty) {
        if (!field->isVisibleTo(window) || field->window() != window || text.isEmpty() || !empty)
            return;
        const QPalette palette = field->palette();
        // Drawn over the field's ground: a style's placeholder may be its
        // text colour at half strength.
        const QColor ground = palette.color(QPalette::Base);
        const QColor drawn = palette.color(QPalette::PlaceholderText);
        const auto over = [&](int g, int c) { return qRound(g + (c - g) * drawn.alphaF()); };
        const double contrast = ui::contrastRatio(
            QColor(over(ground.red(), drawn.red()), over(ground.green(), drawn.green()), over(ground.blue(), drawn.blue())),
            ground);
        lowest = std::min(lowest, contrast);
        EXPECT_GE(contrast, 4.5) << what << ": the placeholder \"" << text.toStdString() << "\" of " << describe(field)
                                 << " reads at " << contrast << ":1";
    };
    for (QLineEdit* field : window->findChildren<QLineEdit*>())
        placeholder(field, field->placeholderText(), field->text().isEmpty());
    for (QPlainTextEdit* field : window->findChildren<QPlainTextEdit*>())
        placeholder(field, field->placeholderText(), field->document()->isEmpty());
    for (QTextEdit* field : window->findChildren<QTextEdit*>())
        placeholder(field, field->placeholderText(), field->document()->isEmpty());
    return lowest;
}

// No two visible controls of `root` (outside tables) lie over each other.
inline void expectNoOverlaps(QWidget* root, const char* what)
{
    QList<QWidget*> controls;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root) || !isControl(widget))
            continue;
        bool inside = false;
        for (QWidget* parent = widget->parentWidget(); parent && parent != root; parent = parent->parentWidget())
            inside = inside || qobject_cast<QAbstractItemView*>(parent) || isControl(parent);
        if (!inside)
            controls.append(widget);
    }
    for (int i = 0; i < controls.size(); ++i) {
        const QRect a(controls[i]->mapTo(root, QPoint()), controls[i]->size());
        EXPECT_TRUE(QRect(QPoint(), root->size()).contains(a)) << what << ": " << describe(controls[i]) << " sticks out";
        for (int j = i + 1; j < controls.size(); ++j) {
            const QRect b(controls[j]->mapTo(root, QPoint()), controls[j]->size());
            EXPECT_FALSE(a.intersects(b)) << what << ": " << describe(controls[i]) << " lies over " << describe(controls[j]);
        }
    }
}

} // namespace tt::test
