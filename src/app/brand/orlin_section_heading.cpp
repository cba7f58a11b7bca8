/*
 * Lays out a row: a tinted icon tile on the left, a column with the title and an optional subtitle
 * on the right. The constructor builds it all once; after that, the code here adjusts only the
 * subtitle's minimum height. It does so in the event filter that the constructor installs on the
 * subtitle, turning each new width into the height the wrapped lines need.
 */
#include "app/brand/orlin_section_heading.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/text_styles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tt {

namespace {

class IconTile final : public QWidget {
public:
    explicit IconTile(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(30, 30);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = OrlinBrand::accent();
        fill.setAlphaF(0.11f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 9, 9);
    }
};

} // namespace

OrlinSectionHeading::OrlinSectionHeading(QString icon, QString title, std::optional<QString> subtitle,
                                         QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(11);

    tile_ = new IconTile(this);
    auto* tileLayout = new QHBoxLayout(tile_);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    symbol_ = new SymbolView(std::move(icon), OrlinBrand::accent(), 14, tile_);
    tileLayout->addWidget(symbol_, 0, Qt::AlignCenter);
    row->addWidget(tile_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    title_ = new QLabel(title, this);
    // Left to itself, QLabel would render text that looks like rich text as markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(TextStyle::headline());
    column->addWidget(title_);
    QString accessible = title;
    if (subtitle) {
        subtitle_ = new QLabel(*subtitle, this);
        subtitle_->setTextFormat(Qt::PlainText);
        subtitle_->setFont(TextStyle::caption());
        subtitle_->setWordWrap(true);
        subtitle_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        QPalette palette = subtitle_->palette();
        palette.setColor(QPalette::WindowText, TextStyle::secondary(palette));
        subtitle_->setPalette(palette);
        column->addWidget(subtitle_);
        subtitle_->installEventFilter(this);
        accessible += QStringLiteral(", ") + *subtitle;
    }
    row->addLayout(column, 1);
    // Tile and column are both pinned to the top, so a subtitle of several lines grows downwards
    // and the icon stays beside the title.
    row->setAlignment(column, Qt::AlignTop);

    // One element for assistive technology, read as title then subtitle.
    setAccessibleName(accessible);
}

bool OrlinSectionHeading::eventFilter(QObject* watched, QEvent* event)
{
    // The subtitle asks for the lines it wraps onto at the width it is
    // given; the layouts around it read only its width-free size, which a
    // small-print line too long for a narrow card exceeds.
    if (watched == subtitle_ && event->type() == QEvent::Resize) {
        const int needed = subtitle_->heightForWidth(subtitle_->width());
        // A new minimum height makes the layout run again and may resize the label again, so an
        // unchanged value is skipped to let this settle. The value is replaced rather than raised,
        // so it drops back when a wider label needs fewer lines.
        if (needed > 0 && needed != subtitle_->minimumHeight())
            subtitle_->setMinimumHeight(needed);
    }
    // The resize is only observed here and still reaches the label.
    return QWidget::eventFilter(watched, event);
}

} // namespace tt
