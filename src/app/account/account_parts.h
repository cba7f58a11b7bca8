#pragma once

#include "core/async/detached_task.h"

#include <QFont>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace tt {
class OrlinStatusBanner;
}

namespace tt::account {

// A plain-text label in `font`; `wraps` lets long texts take several lines.
QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent, bool wraps = false);
// Wrapping body text in the secondary colour.
QLabel* secondaryLabel(const QString& text, QWidget* parent);
// A page title: the title-2 size, bold.
QLabel* titleLabel(const QString& text, QWidget* parent);
// A field of the forms, named for tests and assistive technology by its
// placeholder; `secret` hides what is typed.
QLineEdit* formField(const QString& placeholder, const QString& objectName, bool secret, QWidget* parent);
// A caption in red, for a rule the form's texts break.
QLabel* ruleLabel(const QString& text, QWidget* parent);

// An indeterminate progress indicator centred over `text` in the secondary
// colour, 14 points apart. `textLabel` receives the line below it.
QWidget* progressStack(const QString& text, QWidget* parent, QLabel** textLabel = nullptr);

// A place in a form for one status banner in the informational look: it
// shows the message while there is one and takes no space otherwise.
class BannerSlot {
public:
    BannerSlot(QWidget* owner, QString objectName);

    QVBoxLayout* layout() const { return layout_; }
    OrlinStatusBanner* banner() const;
    void show(const std::optional<QString>& message);

private:
    QWidget* owner_;
    QString objectName_;
    QVBoxLayout* layout_;
    QPointer<OrlinStatusBanner> banner_;
};

// The brand backdrop filling `owner`, with a column centred on it, at most
// 430 points wide, inset by 30, its items `spacing` apart.
QVBoxLayout* centredColumn(QWidget* owner, int spacing);

// The system font at a fixed size, bold: the product name and page titles.
QFont displayFont(int pixelSize);

} // namespace tt::account
