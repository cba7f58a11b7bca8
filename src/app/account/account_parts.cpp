#include "app/account/account_parts.h"

#include "app/brand/orlin_status_banner.h"
#include "app/brand/text_styles.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tt::account {

void start(QCoro::Task<void> task)
{
    // Dropping the handle leaves the coroutine running; it frees itself when
    // it finishes.
    Q_UNUSED(task);
}

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent, bool wraps)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wraps);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    QLabel* label = textLabel(text, QApplication::font(), parent, true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, TextStyle::secondary(palette));
    label->setPalette(palette);
    return label;
}

QLabel* ruleLabel(const QString& text, QWidget* parent)
{
    QLabel* label = textLabel(text, TextStyle::caption(), parent, true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(Qt::red));
    label->setPalette(palette);
    return label;
}

QWidget* progressStack(const QString& text, QWidget* parent, QLabel** textLabelOut)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(14);
    column->addStretch(1);
    auto* indicator = new QProgressBar(box);
    indicator->setObjectName(QStringLiteral("progressIndicator"));
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedWidth(160);
    column->addWidget(indicator, 0, Qt::AlignHCenter);
    QLabel* label = secondaryLabel(text, box);
    label->setObjectName(QStringLiteral("progressText"));
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    column->addStretch(1);
    if (textLabelOut)
        *textLabelOut = label;
    return box;
}

BannerSlot::BannerSlot(QWidget* owner, QString objectName)
    : owner_(owner), objectName_(std::move(objectName)), layout_(new QVBoxLayout)
{
    layout_->setContentsMargins(0, 0, 0, 0);
}

OrlinStatusBanner* BannerSlot::banner() const
{
    return banner_;
}

void BannerSlot::show(const std::optional<QString>& message)
{
    if (!message) {
        delete banner_;
        return;
    }
    if (banner_ && banner_->message() == *message)
        return;
    delete banner_;
    banner_ = new OrlinStatusBanner(*message, false, owner_);
    banner_->setObjectName(objectName_);
    layout_->addWidget(banner_);
}

QFont displayFont(int pixelSize)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

} // namespace tt::account
