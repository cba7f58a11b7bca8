#pragma once

#include "app/widgets/text_color.h"
#include "core/async/detached_task.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tt {

class SymbolView;

namespace settings {

QColor green();
QColor orange();
QColor red();

QFont subheadline(QFont::Weight weight = QFont::Normal);
QFont caption(QFont::Weight weight = QFont::Normal);
QFont callout(QFont::Weight weight = QFont::Normal);

// Plain text in the caption font, dimmed, wrapping.
QLabel* captionText(const QString& text, QWidget* parent);

// The column of a settings section: its heading first, `spacing` points
// between the elements. The caller puts the section into a card.
QVBoxLayout* sectionColumn(QWidget* section, const QString& icon, const QString& title, const QString& subtitle,
                           int spacing = 14);

// A symbol beside a short text, both in one colour; both can change.
class SymbolLabel final : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QFont& font, QWidget* parent = nullptr);
    void set(const QString& text, const QString& symbol, const QColor& color);
    QString text() const;
    const QString& symbolName() const { return symbol_; }
    const QColor& color() const { return color_; }

private:
    QLabel* image_ = nullptr;
    QLabel* text_ = nullptr;
    QString symbol_;
    QColor color_;
};

// A check box bound to a model value. However it is toggled (a click, Space,
// or an assistive technology's Toggle action, which clicks nothing), the
// change is asked of the model with `request`, and the box goes on showing
// `modelValue` until the model publishes the new one.
void bindToggle(QAbstractButton* box, std::function<bool()> modelValue, std::function<void(bool)> request);

// A button that reads like a link: flat, accent-coloured, with a symbol.
QPushButton* linkButton(const QString& text, const QString& symbol, QWidget* parent);

} // namespace settings
} // namespace tt
