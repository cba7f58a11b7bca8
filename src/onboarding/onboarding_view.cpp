#include "onboarding/onboarding_view.h"
#include "ui/contrast.h"

#include "ui/pictures.h"

#include "onboarding/onboarding_symbols.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tt {

namespace {

// The tour's pictures, and the smallest they shrink to on a short screen.
constexpr QSize kArtworkSize(250, 245);
constexpr int kSmallestArtworkHeight = 64;
// The room above and below the header and the footer, and the least of it
// where the window is too short for the step with its smallest picture.
constexpr int kChromeMargin = 24;
constexpr int kShortChromeMargin = 12;
// The step's margins at its sides, and the least they narrow to.
constexpr int kStepSide = 42;
constexpr int kNarrowStepSide = 8;

void showArtworkAt(QLabel* label, const QImage& image, QSize size)
{
    label->setFixedSize(size);
    const qreal ratio = label->devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(image.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
}


const QColor kTourOrange(255, 149, 0);

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QFont roundedFont(int pixelSize, QFont::Weight weight = QFont::Bold)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// One dot per step, the current one filled orange; decoration only.
class OnboardingPageDots final : public QWidget {
public:
    OnboardingPageDots(int count, int current, QWidget* parent) : QWidget(parent), count_(count), current_(current)
    {
        setFixedSize(count_ * 7 + (count_ - 1) * 7, 7);
        setAccessibleName(QString());
    }

    void setCurrent(int current)
    {
        current_ = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < count_; ++i) {
            p.setBrush(i == current_ ? kTourOrange : withOpacity(QColor(60, 60, 67), 0.25 * 0.6));
            p.drawEllipse(QRectF(i * 14, 0, 7, 7));
        }
    }

private:
    int count_;
    int current_;
};

// The orange tile behind the first and last steps' symbol when their picture
// is missing.
class OnboardingSymbolTile final : public QWidget {
public:
    OnboardingSymbolTile(QString symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol))
    {
        setFixedSize(112, 112);
        setProperty("systemImage", symbol_);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 28, 28);
        p.fillPath(tile, withOpacity(kTourOrange, 0.1));
        drawOnboardingSymbol(p, symbol_, QRectF(26, 26, 60, 60), kTourOrange);
    }

private:
    QString symbol_;
};

bool desktopReducesMotion()
{
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

} // namespace

QImage loadBundledOnboardingImage(const QString& name)
{
    // Drawn at twice the largest size the tour shows a picture, for sharp
    // scaling on high-density screens.
    return pictures::imageOfHeight(name, 440).value_or(QImage());
}

// ---- step note ----------------------------------------------------------------

OnboardingStepNote::OnboardingStepNote(int number, int total, QImage head, QWidget* parent)
    : QWidget(parent), number_(number), head_(std::move(head))
{
    setFixedSize(76 - 9 + 68 + 4, 78);
    setAccessibleName(tr("Step %1 of %2").arg(number).arg(total));
}

void OnboardingStepNote::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    const QRectF headFrame(0, 1, 76, 76);
    if (!head_.isNull()) {
        QSizeF size = head_.size();
        size.scale(headFrame.size(), Qt::KeepAspectRatio);
        const QRectF target(headFrame.center().x() - size.width() / 2, headFrame.center().y() - size.height() / 2,
                            size.width(), size.height());
        p.drawImage(target, head_);
    } else {
        drawOnboardingSymbol(p, QStringLiteral("face.smiling"), headFrame, QColor(60, 60, 67));
    }

    // The badge overlaps the head by 9 points and leans 2 degrees clockwise.
    const QRectF badge(76 - 9, (78 - 62) / 2.0, 68, 62);
    p.save();
    p.translate(badge.center());
    p.rotate(2);
    p.translate(-badge.center());
    QPainterPath path;
    path.addRoundedRect(badge, 7, 7);
    p.fillPath(path, withOpacity(Qt::white, 0.88));
    p.setPen(QPen(withOpacity(Qt::black, 0.12), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    const QFont stepFont = roundedFont(9);
    const QFont numberFont = roundedFont(28);
    const qreal stepHeight = QFontMetricsF(stepFont).height();
    const qreal numberHeight = QFontMetricsF(numberFont).height();
    const qreal top = badge.center().y() - (stepHeight - 2 + numberHeight) / 2;
    p.setFont(stepFont);
    // Secondary, yet readable (4.5:1): the system's 60 % grey read at 3.5:1.
    p.setPen(QColor(88, 88, 94));
    p.drawText(QRectF(badge.left(), top, badge.width(), stepHeight), Qt::AlignCenter, tr("STEP"));
    p.setFont(numberFont);
    p.setPen(Qt::black);
    p.drawText(QRectF(badge.left(), top + stepHeight - 2, badge.width(), numberHeight), Qt::AlignCenter,
               QString::number(number_));
    p.restore();
}

// ---- view -------------------------------------------------------------------------

OnboardingView::OnboardingView(OnboardingConfiguration configuration, OnboardingActions actions,
                               OnboardingViewEnvironment environment, QWidget* parent)
    : QWidget(parent),
      configuration_(std::move(configuration)),
      actions_(std::move(actions)),
      loadImage_(environment.loadImage ? std::move(environment.loadImage) : OnboardingImageLoader(loadBundledOnboardingImage)),
      reduceMotion_(environment.reduceMotion.value_or(desktopReducesMotion())),
      demoClock_(std::move(environment.demoClock)),
      shortcutText_(std::move(environment.shortcutText))
{
    setMinimumSize(620, 520);
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: product name and the way out.
    auto* header = new QHBoxLayout;
    headerRow_ = header;
    header->setContentsMargins(24, kChromeMargin, 24, kChromeMargin);
    auto* productName = new QLabel(configuration_.productName(), this);
    productName->setObjectName(QStringLiteral("productNameLabel"));
    productName->setFont(roundedFont(20));
    header->addWidget(productName);
    header->addStretch(1);
    skipButton_ = new QPushButton(tr("Skip"), this);
    skipButton_->setObjectName(QStringLiteral("skipButton"));
    skipButton_->setFlat(true);
    skipButton_->setAutoDefault(false);
    // The secondary grey, dark enough to read at 4.5:1 on the tour's canvas.
    skipButton_->setStyleSheet(QStringLiteral("QPushButton { color: rgb(88, 88, 94); border: none; }"));
    skipButton_->setAccessibleDescription(tr("Closes onboarding and does not show it automatically again"));
    connect(skipButton_, &QPushButton::clicked, this, [this] {
        if (actions_.skipped)
            actions_.skipped();
    });
    header->addWidget(skipButton_);
    column->addLayout(header);

    // Step content, rebuilt for every step. It scrolls where the screen is
    // too short for a whole step, between the header and the footer, so
    // that Skip, Back and Continue are always in view.
    stepScroll_ = new QScrollArea(this);
    stepScroll_->setObjectName(QStringLiteral("stepScroll"));
    stepScroll_->setFrameShape(QFrame::NoFrame);
    stepScroll_->setWidgetResizable(true);
    stepScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stepScroll_->setFocusPolicy(Qt::NoFocus);
    stepScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    stepScroll_->viewport()->setAutoFillBackground(false);
    stepScroll_->viewport()->installEventFilter(this);
    auto* stepContent = new QWidget;
    stepContent->setObjectName(QStringLiteral("stepContent"));
    stepContent->setAutoFillBackground(false);
    contentLayout_ = new QVBoxLayout(stepContent);
    contentLayout_->setContentsMargins(kStepSide, 0, kStepSide, 0);
    contentLayout_->setAlignment(Qt::AlignHCenter);
    titleLabel_ = new QLabel(stepContent);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setFont(roundedFont(30));
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setTextFormat(Qt::PlainText);
    detailLabel_ = new QLabel(stepContent);
    detailLabel_->setObjectName(QStringLiteral("detailLabel"));
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setWordWrap(true);
    detailLabel_->setAlignment(Qt::AlignCenter);
    detailLabel_->setFixedWidth(470);
    // The paragraph keeps every line; the window grows rather than cut it.
    detailLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    QFont detailFont;
    detailFont.setPixelSize(20);
    detailLabel_->setFont(detailFont);
    // The skip button's grey: the system's 60 % secondary read at 3.5:1.
    detailLabel_->setStyleSheet(QStringLiteral("color: rgb(88, 88, 94);"));
    actionButton_ = new QPushButton(stepContent);
    actionButton_->setObjectName(QStringLiteral("actionButton"));
    actionButton_->setAutoDefault(false);
    actionButton_->setMinimumHeight(34);
    connect(actionButton_, &QPushButton::clicked, this, [this] {
        // The step's own action goes to the host; the step stays.
        if (actions_.perform)
            actions_.perform(currentStep().action);
    });
    stepScroll_->setWidget(stepContent);
    // The view's own background shows through (setting the widget fills it).
    stepContent->setAutoFillBackground(false);
    column->addWidget(stepScroll_, 1);

    // Footer: back, page dots, continue.
    auto* footer = new QHBoxLayout;
    footerRow_ = footer;
    footer->setContentsMargins(24, kChromeMargin, 24, kChromeMargin);
    backButton_ = new QPushButton(tr("Back"), this);
    backButton_->setObjectName(QStringLiteral("backButton"));
    backButton_->setAutoDefault(false);
    connect(backButton_, &QPushButton::clicked, this, &OnboardingView::goBack);
    footer->addWidget(backButton_);
    footer->addStretch(1);
    pageDots_ = new OnboardingPageDots(static_cast<int>(configuration_.steps().size()), 0, this);
    pageDots_->setObjectName(QStringLiteral("pageDots"));
    footer->addWidget(pageDots_);
    footer->addStretch(1);
    primaryButton_ = new QPushButton(this);
    primaryButton_->setObjectName(QStringLiteral("primaryButton"));
    primaryButton_->setAutoDefault(false);
    primaryButton_->setDefault(true);
    // The brand's orange, darkened until white text on it is legible; the
    // ring shows where the keyboard is.
    const QColor fill = ui::darkenedFor(QColor(255, 149, 0), Qt::white);
    primaryButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid %1; border-radius: 6px;"
                       " padding: 5px 13px; }"
                       " QPushButton:focus { border-color: %2; }")
            .arg(fill.name(), palette().color(QPalette::Highlight).darker(140).name()));
    connect(primaryButton_, &QPushButton::clicked, this, &OnboardingView::primaryPressed);
    footer->addWidget(primaryButton_);
    column->addLayout(footer);

    render();
}

const OnboardingStep& OnboardingView::currentStep() const
{
    return configuration_.steps()[stepIndex_];
}

void OnboardingView::goBack()
{
    if (stepIndex_ == 0)
        return;
    --stepIndex_;
    render();
}

void OnboardingView::primaryPressed()
{
    if (isLastStep()) {
        if (actions_.completed)
            actions_.completed();
        return;
    }
    ++stepIndex_;
    render();
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        primaryButton_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* OnboardingView::makeArtwork()
{
    const OnboardingStep& step = currentStep();
    if (step.demo) {
        switch (*step.demo) {
        case OnboardingStep::Demo::capture:
            return new CaptureOnboardingDemo(reduceMotion_, demoClock_, this,
                                             shortcutText_ ? shortcutText_() : QString());
        case OnboardingStep::Demo::agentSetup:
            return new AgentSetupOnboardingDemo(this);
        case OnboardingStep::Demo::agents:
            return new AgentOnboardingDemo(reduceMotion_, demoClock_, this);
        }
    }
    if (step.bundledImageName) {
        const QImage image = loadImage_(*step.bundledImageName);
        if (!image.isNull()) {
            auto* label = new QLabel(this);
            label->setObjectName(QStringLiteral("artworkImage"));
            label->setAlignment(Qt::AlignCenter);
            artworkImage_ = image;
            showArtworkAt(label, image, kArtworkSize);
            label->setAccessibleName(isLastStep() ? tr("Tibbo smiles and gives a thumbs up")
                                                  : tr("Tibbo waves hello while holding a trove of notes"));
            return label;
        }
    }
    if (isFirstStep() || isLastStep()) {
        auto* tile = new OnboardingSymbolTile(step.systemImage, this);
        tile->setObjectName(QStringLiteral("artworkSymbol"));
        return tile;
    }
    return nullptr;
}

void OnboardingView::render()
{
    const OnboardingStep& step = currentStep();

    while (contentLayout_->count() > 0)
        delete contentLayout_->takeAt(0);
    delete stepNote_;
    stepNote_ = nullptr;
    delete artwork_;
    artwork_ = nullptr;
    artworkImage_ = QImage();

    contentLayout_->setSpacing(step.demo ? 14 : 20);
    contentLayout_->addStretch(1);
    if (stepIndex_ >= 1 && !isLastStep()) {
        // Numbered as the page dots count: the third page is step 3 of 6.
        stepNote_ = new OnboardingStepNote(stepIndex_ + 1, static_cast<int>(configuration_.steps().size()),
                                           loadImage_(QStringLiteral("TibboHead")), this);
        stepNote_->setObjectName(QStringLiteral("stepNote"));
        contentLayout_->addWidget(stepNote_, 0, Qt::AlignHCenter);
        stepNote_->show();
    }
    artwork_ = makeArtwork();
    if (artwork_) {
        contentLayout_->addWidget(artwork_, 0, Qt::AlignHCenter);
        artwork_->show();
    }

    titleLabel_->setText(step.title);
    detailLabel_->setText(step.detail);
    detailLabel_->setMinimumHeight(detailLabel_->heightForWidth(detailLabel_->width()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(12);
    texts->addWidget(titleLabel_, 0, Qt::AlignHCenter);
    texts->addWidget(detailLabel_, 0, Qt::AlignHCenter);
    contentLayout_->addLayout(texts);

    actionButton_->setVisible(step.actionTitle.has_value());
    actionButton_->setText(step.actionTitle.value_or(QString()));
    if (step.actionTitle)
        contentLayout_->addWidget(actionButton_, 0, Qt::AlignHCenter);
    contentLayout_->addStretch(1);

    skipButton_->setVisible(!isLastStep());
    backButton_->setEnabled(!isFirstStep());
    static_cast<OnboardingPageDots*>(pageDots_)->setCurrent(stepIndex_);
    primaryButton_->setText(isLastStep() ? tr("Start Using TackTrove") : tr("Continue"));
    layout()->activate();
    // Steps with a demonstration and a long paragraph need more than the
    // window's usual size: it opens at the whole step's size where the
    // screen has room, and the step scrolls where it has not.
    const QSize content = stepScroll_->widget()->minimumSizeHint();
    const QMargins sides = contentLayout_->contentsMargins();
    stepWidth_ = content.width() - sides.left() - sides.right();
    preferredSize_ = QSize(620, 520).expandedTo(
        QSize(stepWidth_ + 2 * kStepSide, content.height() + chromeHeight(kChromeMargin)));
    // A demonstration with narrow margins and the scroll bar beside it.
    const int scrollBar = stepScroll_->verticalScrollBar()->sizeHint().width();
    setMinimumSize(QSize(std::max(560, stepWidth_ + 2 * kNarrowStepSide + scrollBar), 300));
    fitSides();
    updateGeometry();
    update();
    fitChrome();
    fitArtwork();
}

int OnboardingView::chromeHeight(int margin) const
{
    int height = 0;
    for (const QLayout* row : {headerRow_, footerRow_}) {
        const QMargins margins = row->contentsMargins();
        height += row->sizeHint().height() - margins.top() - margins.bottom() + 2 * margin;
    }
    return height;
}

void OnboardingView::fitChrome()
{
    // On a screen too short for the step even with its smallest picture,
    // the header and the footer close in before the step's words scroll.
    int least = stepScroll_->widget()->minimumSizeHint().height();
    if (auto* label = qobject_cast<QLabel*>(artwork_); label && !artworkImage_.isNull())
        least += kSmallestArtworkHeight - label->height();
    const int margin = height() < chromeHeight(kChromeMargin) + least ? kShortChromeMargin : kChromeMargin;
    if (headerRow_->contentsMargins().top() == margin)
        return;
    for (QLayout* row : {headerRow_, footerRow_})
        row->setContentsMargins(24, margin, 24, margin);
}

void OnboardingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitChrome();
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && stepScroll_ && watched == stepScroll_->viewport()) {
        fitSides();
        fitArtwork();
    }
    return QWidget::eventFilter(watched, event);
}

void OnboardingView::fitSides()
{
    // A window on a small screen is narrower than a demonstration with its
    // margins: the margins give way before the step scrolls sideways.
    const int side = std::clamp((stepScroll_->viewport()->width() - stepWidth_) / 2, kNarrowStepSide, kStepSide);
    if (contentLayout_->contentsMargins().left() != side)
        contentLayout_->setContentsMargins(side, 0, side, 0);
}

void OnboardingView::fitArtwork()
{
    auto* label = qobject_cast<QLabel*>(artwork_);
    if (!label || artworkImage_.isNull())
        return;
    // On a short screen the picture gives way to the step's words: it
    // shrinks, down to a small picture, before the words have to scroll.
    const int others = stepScroll_->widget()->minimumSizeHint().height() - label->height();
    const int room = stepScroll_->viewport()->height() - others;
    const int height = std::clamp(room, kSmallestArtworkHeight, kArtworkSize.height());
    if (height == label->height())
        return;
    showArtworkAt(label, artworkImage_, QSize(kArtworkSize.width() * height / kArtworkSize.height(), height));
}

void OnboardingView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.98f, 0.98f, 0.97f));
    QLinearGradient glow(QPointF(0, 0), QPointF(width() / 2.0, height() / 2.0));
    glow.setColorAt(0, withOpacity(kTourOrange, 0.15));
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(rect(), glow);
}

} // namespace tt
