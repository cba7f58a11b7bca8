/*
 * Runs a countdown card that alternates between a focus period and a short break, with a breathing
 * mascot and music during the break. A running period is held as a deadline on the injected clock,
 * and ticks only prompt the card to recompute the seconds left from it. Clicks and ticks change
 * the state through setters that start or stop the ticks, the music and the breathing together,
 * and refresh() then redraws the widgets from that state. The setters do not redraw, so their
 * callers must call refresh() afterwards. The remaining seconds must be set before a period is
 * started, because the deadline is computed from them.
 */
#include "app/focus/pomodoro_timer_view.h"
#include "app/widgets/wrapping_row.h"
#include "ui/contrast.h"

#include "app/brand/orlin_brand.h"
#include "app/brand/text_colors.h"
#include "app/widgets/segmented_picker.h"
#include "ui/symbols.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>

#include <algorithm>
#include <stdexcept>

namespace tt {

namespace {

constexpr double kRestingScale = 0.965;
// The largest scale of a breath. The mascot picture is also rendered for this size, so raising the
// peak anywhere else would stretch its pixels.
constexpr double kInhaledScale = 1.035;
// Half a breath: the time from rest to the peak, and again from the peak back to rest.
constexpr int kBreathMilliseconds = 4000;

} // namespace

// The mascot, scaled about its centre; a leaf stands in when the picture is
// missing.
class MascotView final : public QWidget {
public:
    explicit MascotView(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(104, 104);
        setAccessibleName(QString());
        setFocusPolicy(Qt::NoFocus);
    }

    double scale() const { return scale_; }
    // Called for each animation step. It only schedules a repaint, and the layout is unaffected
    // because the widget's size stays fixed.
    void setScale(double scale)
    {
        scale_ = scale;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Moving the origin to the centre, scaling, then moving it back makes the picture grow
        // evenly on all sides. Without the two moves it would grow out of the top left corner.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(scale_, scale_);
        painter.translate(-width() / 2.0, -height() / 2.0);
        const QImage& image = mascot();
        if (!image.isNull()) {
            // Fitted in logical pixels with the proportions kept, while the picture itself may
            // have more pixels than that on a dense screen.
            const QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
            const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
            // Multiplying leaves the background as it is under white parts of the picture and
            // darkens it under the others, so a white ground does not show as a box.
            painter.setCompositionMode(QPainter::CompositionMode_Multiply);
            painter.drawImage(target, image);
            return;
        }
        // An inset of 18 on each side of the 104 square leaves a box of 68 for the leaf.
        const QRectF box = QRectF(rect()).adjusted(18, 18, -18, -18);
        QPainterPath leaf;
        leaf.moveTo(box.bottomLeft());
        // Both control points sit on the same corner, which bulges this edge towards the top left.
        // The next curve does the same towards the bottom right, closing the leaf at the corner
        // where it began.
        leaf.cubicTo(box.topLeft(), box.topLeft(), box.topRight());
        leaf.cubicTo(box.bottomRight(), box.bottomRight(), box.bottomLeft());
        QColor secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(0.55F);
        painter.setPen(QPen(secondary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(leaf);
        painter.drawLine(box.bottomLeft(), box.center());
    }

private:
    // The meditating mascot drawn for the pixels it covers at its largest
    // breath, or a null image when the program has none. Kept by the view
    // alone, so that it goes with the library window's content.
    const QImage& mascot()
    {
        // Device pixels needed at the peak of a breath: 104 * 1.035 = 107.64, so 108 at a ratio of
        // 1 and 216 at a ratio of 2. Rounding up avoids a picture that is a fraction too small.
        const int side = qCeil(std::max(width(), height()) * kInhaledScale * devicePixelRatioF());
        // The picture is asked for on the first paint and again when the needed width changes, as
        // on a move to a screen with another pixel ratio. A null result is kept too, so a missing
        // picture is not looked up on every animation frame.
        if (!mascotDrawn_ || (!mascot_.isNull() && mascot_.width() != side)) {
            mascot_ = OrlinBrand::meditatingBeaver(side).value_or(QImage());
            mascotDrawn_ = true;
        }
        return mascot_;
    }

    double scale_ = kRestingScale;
    QImage mascot_;
    bool mascotDrawn_ = false;
};

namespace {

// Checked before any member is made from them: a card without its beat, its
// clock or its sound output would sit still or fail at the first chime.
PomodoroTimerView::Dependencies checked(PomodoroTimerView::Dependencies dependencies)
{
    // Only the presence of each dependency is tested here; no engine is created. The music
    // renderer is passed over because it may be left out.
    if (!dependencies.ticks)
        throw std::invalid_argument("The focus timer was given no ticks.");
    if (!dependencies.now)
        throw std::invalid_argument("The focus timer was given no clock.");
    if (!dependencies.musicEngine || !dependencies.chimeEngine)
        throw std::invalid_argument("The focus timer was given no sound output.");
    return dependencies;
}

} // namespace

PomodoroTimerView::PomodoroTimerView(Dependencies given, QWidget* parent)
    : PomodoroTimerView(checked(std::move(given)), parent, Checked{})
{
}

// The unnamed tag only tells this overload from the public one, so that the check runs before any
// member is initialised. The tick source is the last of the members set here, so it is destroyed
// before the sounds that a tick could still reach.
PomodoroTimerView::PomodoroTimerView(Dependencies dependencies, QWidget* parent, Checked)
    : QWidget(parent),
      now_(std::move(dependencies.now)),
      musicGuide_(std::move(dependencies.musicEngine), std::move(dependencies.renderMusic)),
      completionSound_(std::move(dependencies.chimeEngine)),
      ticks_(std::move(dependencies.ticks))
{
    // The widgets must exist first: tick() and refresh() use them without testing for null.
    buildLayout();
    connect(ticks_.get(), &TickSource::ticked, this, &PomodoroTimerView::tick);
    refresh();
}

PomodoroTimerView::~PomodoroTimerView() = default;

int PomodoroTimerView::length(TimerMode mode)
{
    // 25 and 5 minutes in seconds. The header's initial remaining time repeats the focus value, so
    // the two must change together.
    return mode == TimerMode::focus ? 1500 : 300;
}

QString PomodoroTimerView::title(TimerMode mode)
{
    return mode == TimerMode::focus ? tr("Focus") : tr("Break");
}

QString PomodoroTimerView::timeText() const
{
    // Both parts are padded to two digits: 1500 gives "25:00" and 299 gives "04:59".
    return QString::asprintf("%02d:%02d", remainingSeconds_ / 60, remainingSeconds_ % 60);
}

bool PomodoroTimerView::breakHasStarted() const
{
    // Stays true for a paused break and for one that ran down to 0, so the section remains to show
    // the closing line. A break that is merely selected, or was reset, has its full length and is
    // not running, so the section is hidden.
    return mode_ == TimerMode::shortBreak && (isRunning_ || remainingSeconds_ < length(mode_));
}

QString PomodoroTimerView::breakStatus() const
{
    // Completion takes precedence over muted music. A finished focus period gets this text as
    // well, but its label sits in the section that is hidden outside a break.
    if (remainingSeconds_ == 0) {
        return tr("Nice work — your mindful break is complete");
    }
    if (!musicEnabled_) {
        return tr("Music paused");
    }
    return {};
}

void PomodoroTimerView::buildLayout()
{
    setObjectName(QStringLiteral("pomodoroTimerCard"));
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(14, 10, 14, 10);
    card->setSpacing(8);

    // Wraps rather than overlaps in a window tiled narrower than its
    // smallest size.
    auto* controls = new WrappingRow();
    controls->setSpacing(10);
    // The order of the titles fixes the meaning of the indexes: 0 is focus and 1 is the break. The
    // handler below and refresh() both rely on it.
    modePicker_ = new SegmentedPicker(tr("Timer mode"), {title(TimerMode::focus), title(TimerMode::shortBreak)}, this);
    modePicker_->setObjectName(QStringLiteral("modePicker"));
    modePicker_->setAccessibleName(tr("Pomodoro mode"));
    // The design's 132, or what its two titles need in a larger font.
    modePicker_->setFixedWidth(std::max(132, modePicker_->sizeHint().width()));
    connect(modePicker_, &SegmentedPicker::currentIndexChanged, this,
            [this](int index) { setMode(index == 1 ? TimerMode::shortBreak : TimerMode::focus); });
    controls->addWidget(modePicker_);

    timeLabel_ = new QLabel(this);
    timeLabel_->setObjectName(QStringLiteral("timeLabel"));
    QFont timeFont = font();
    timeFont.setPixelSize(20);
    timeFont.setWeight(QFont::DemiBold);
    timeFont.setStyleHint(QFont::Monospace);
    timeLabel_->setFont(timeFont);
    controls->addWidget(timeLabel_);

    startPauseButton_ = new QPushButton(this);
    startPauseButton_->setObjectName(QStringLiteral("startPauseButton"));
    // A solid fill of the accent, darkened until white text on it reaches
    // 4.5:1: the style's own button shading would lighten it below that. A
    // ring shows where the keyboard is.
    const QColor fill = ui::darkenedFor(OrlinBrand::accent(), Qt::white);
    // The border has the fill's colour at rest and only changes colour on focus, so the button
    // keeps its size when the ring appears.
    startPauseButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid %1; border-radius: 6px;"
                       " padding: 4px 12px; }"
                       " QPushButton:focus { border-color: %2; }"
                       " QPushButton:pressed { background: %3; border-color: %3; }")
            .arg(fill.name(), palette().color(QPalette::Highlight).darker(140).name(), fill.darker(115).name()));
    connect(startPauseButton_, &QPushButton::clicked, this, &PomodoroTimerView::startOrPause);
    controls->addTrailingWidget(startPauseButton_);

    resetButton_ = new QPushButton(this);
    resetButton_->setObjectName(QStringLiteral("resetButton"));
    resetButton_->setIcon(symbols::icon(QStringLiteral("arrow.counterclockwise"), palette().color(QPalette::ButtonText)));
    resetButton_->setToolTip(tr("Reset Pomodoro"));
    resetButton_->setAccessibleName(tr("Reset Pomodoro"));
    connect(resetButton_, &QPushButton::clicked, this, &PomodoroTimerView::reset);
    controls->addTrailingWidget(resetButton_);
    card->addLayout(controls);

    breathingSection_ = new QWidget(this);
    breathingSection_->setObjectName(QStringLiteral("breathingSection"));
    auto* section = new QVBoxLayout(breathingSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(8);
    auto* divider = new QFrame(breathingSection_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette faded = divider->palette();
    QColor line = faded.color(QPalette::WindowText);
    // An opacity of 0.09. A plain frame line is drawn in the window text colour, so fading that
    // palette entry fades the divider.
    line.setAlphaF(0.45F * 0.2F);
    faded.setColor(QPalette::WindowText, line);
    divider->setPalette(faded);
    section->addWidget(divider);

    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    mascot_ = new MascotView(breathingSection_);
    row->addWidget(mascot_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(5);
    auto* headingRow = new QHBoxLayout();
    headingRow->setSpacing(8);
    auto* heading = new QLabel(tr("Breathe with Tibbo"), breathingSection_);
    heading->setObjectName(QStringLiteral("breathingHeading"));
    QFont headline = heading->font();
    headline.setWeight(QFont::DemiBold);
    heading->setFont(headline);
    headingRow->addWidget(heading);
    musicButton_ = new QToolButton(breathingSection_);
    musicButton_->setObjectName(QStringLiteral("musicButton"));
    musicButton_->setAutoRaise(true);
    connect(musicButton_, &QToolButton::clicked, this, &PomodoroTimerView::toggleMusic);
    headingRow->addWidget(musicButton_);
    headingRow->addStretch(1);
    texts->addLayout(headingRow);

    breakStatusLabel_ = new QLabel(breathingSection_);
    breakStatusLabel_->setObjectName(QStringLiteral("breakStatusLabel"));
    QPalette green = breakStatusLabel_->palette();
    green.setColor(QPalette::WindowText, TextColor::green());
    breakStatusLabel_->setPalette(green);
    texts->addWidget(breakStatusLabel_);

    auto* caption = new QLabel(
        tr("Relax your shoulders and breathe gently with your new meditation companion."), breathingSection_);
    caption->setObjectName(QStringLiteral("breathingCaption"));
    caption->setWordWrap(true);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    texts->addWidget(caption);
    row->addLayout(texts, 1);
    section->addLayout(row);
    card->addWidget(breathingSection_);

    // One breath every 8 s: swell over 4 s, settle over 4 s, forever.
    breathing_ = new QVariantAnimation(this);
    // The key values only keep valueChanged firing; the handler works out the scale from the
    // elapsed time instead. They must differ from each other, since an unchanged value emits
    // nothing.
    breathing_->setDuration(2 * kBreathMilliseconds);
    breathing_->setStartValue(kRestingScale);
    breathing_->setKeyValueAt(0.5, kInhaledScale);
    breathing_->setEndValue(kRestingScale);
    breathing_->setEasingCurve(QEasingCurve::Linear);
    breathing_->setLoopCount(-1);
    connect(breathing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Ease in and out on each half of the breath.
        const double progress = double(breathing_->currentTime() % (2 * kBreathMilliseconds)) / kBreathMilliseconds;
        // Mirrors the second half, so 1.5 becomes 0.5 and the mascot settles along the curve it
        // swelled by. At 0.5 the eased value is also 0.5 and the scale is 1.0.
        const double half = progress <= 1 ? progress : 2 - progress;
        const double eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(half);
        mascot_->setScale(kRestingScale + (kInhaledScale - kRestingScale) * eased);
        Q_UNUSED(value);
    });
}

void PomodoroTimerView::refresh()
{
    // Selecting the segment cannot start a loop through setMode(), which returns at once when the
    // mode is already the current one.
    modePicker_->setCurrentIndex(mode_ == TimerMode::focus ? 0 : 1);
    timeLabel_->setText(timeText());
    timeLabel_->setAccessibleName(title(mode_) + tr(" time remaining, ") + timeText());
    if (isRunning_) {
        startPauseButton_->setText(tr("Pause"));
        startPauseButton_->setIcon(
            symbols::icon(QStringLiteral("pause.fill"), Qt::white));
    } else {
        // A period stopped part-way goes on where it stopped.
        const bool paused = remainingSeconds_ > 0 && remainingSeconds_ < length(mode_);
        startPauseButton_->setText(paused ? tr("Resume") : tr("Start"));
        startPauseButton_->setIcon(
            symbols::icon(QStringLiteral("play.fill"), Qt::white));
    }
    breathingSection_->setVisible(breakHasStarted());
    if (musicEnabled_) {
        musicButton_->setIcon(
            symbols::icon(QStringLiteral("speaker.wave.2.fill"), OrlinBrand::accent()));
        musicButton_->setToolTip(tr("Mute break music"));
        musicButton_->setAccessibleName(tr("Mute break music"));
    } else {
        musicButton_->setIcon(
            symbols::icon(QStringLiteral("speaker.slash.fill"), palette().color(QPalette::PlaceholderText)));
        musicButton_->setToolTip(tr("Play break music"));
        musicButton_->setAccessibleName(tr("Enable break music"));
    }
    const QString status = breakStatus();
    breakStatusLabel_->setText(status);
    breakStatusLabel_->setVisible(!status.isEmpty());
}

void PomodoroTimerView::startOrPause()
{
    if (isRunning_) {
        // Taken before stopping, so the pause keeps the time at the click and not the one of the
        // last tick. Resuming builds a new deadline from it.
        remainingSeconds_ = secondsToDeadline();
        setRunning(false);
    } else {
        if (remainingSeconds_ == 0) {
            remainingSeconds_ = length(mode_);
        }
        setRunning(true);
    }
    refresh();
}

int PomodoroTimerView::secondsToDeadline() const
{
    const auto left = deadline_ - now_();
    // Adding 500 before dividing rounds to the nearest second, so a slightly early or late tick
    // does not skip a number. With 1498960 ms left the result is 1499, where plain division would
    // give 1498. A deadline already passed gives 0.
    return left.count() <= 0 ? 0 : int((left.count() + 500) / 1000);
}

void PomodoroTimerView::reset()
{
    // Set here in every case, because setRunning() does nothing when the period is already paused
    // or finished.
    remainingSeconds_ = length(mode_);
    setRunning(false);
    refresh();
}

void PomodoroTimerView::toggleMusic()
{
    setMusicEnabled(!musicEnabled_);
    refresh();
}

void PomodoroTimerView::tick()
{
    if (!isRunning_) {
        return;
    }
    // The count is what is left before the deadline, however many ticks were
    // missed or came late; a period ends within a quarter second of it.
    if ((deadline_ - now_()).count() < 250) {
        remainingSeconds_ = 0;
        // This can run inside the tick source's own signal, so the source has to accept being
        // stopped there. It also stops the break music before the chime begins.
        setRunning(false);
        completionSound_.play();
    } else {
        // Zero is kept for a finished period: 250 ms left would round down to 0, but shows as 1
        // until the branch above ends the period.
        remainingSeconds_ = std::max(1, secondsToDeadline());
    }
    refresh();
}

void PomodoroTimerView::setMode(TimerMode mode)
{
    if (mode == mode_) {
        return;
    }
    // Switching discards the progress of the old mode: a focus period at 12:34 becomes a stopped
    // break at 05:00, and switching back gives 25:00. The mode changes first because the length
    // depends on it.
    mode_ = mode;
    remainingSeconds_ = length(mode_);
    setRunning(false);
    // Needed on its own, because setRunning() returns early when nothing was running.
    musicGuide_.stop();
    if (mode_ == TimerMode::shortBreak) {
        // Render the music while the user gets ready for the break.
        musicGuide_.prepare();
    }
    refresh();
}

void PomodoroTimerView::setRunning(bool running)
{
    if (running == isRunning_) {
        return;
    }
    isRunning_ = running;
    // Ticks run while the period runs, shown or not, so that the chime
    // sounds on time behind a hidden window.
    if (isRunning_) {
        // The deadline is built anew on each start, so time spent paused does not count against
        // the period.
        deadline_ = now_() + std::chrono::seconds(remainingSeconds_);
        ticks_->start();
    } else {
        ticks_->stop();
    }
    if (isRunning_ && mode_ == TimerMode::shortBreak) {
        if (musicEnabled_) {
            musicGuide_.start();
        }
        // Puts the animation back to rest first, so every start of a break begins with a fresh
        // breath in.
        setInhaling(false, false);
        setInhaling(true, true);
    } else {
        setInhaling(false, false);
        musicGuide_.stop();
    }
}

void PomodoroTimerView::setMusicEnabled(bool enabled)
{
    if (enabled == musicEnabled_) {
        return;
    }
    musicEnabled_ = enabled;
    // While no break is running only the preference changes; setRunning() reads it at the next
    // start.
    if (musicEnabled_ && isRunning_ && mode_ == TimerMode::shortBreak) {
        musicGuide_.start();
    } else {
        musicGuide_.stop();
    }
}

void PomodoroTimerView::setInhaling(bool inhaling, bool animated)
{
    beaverIsInhaling_ = inhaling;
    if (inhaling && animated) {
        breathing_->start();
    } else {
        breathing_->stop();
        // Stopping the animation would leave the mascot at whatever size it had reached, so the
        // resting scale is set explicitly.
        mascot_->setScale(kRestingScale);
    }
}

void PomodoroTimerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catch up at once with the time that passed while hidden.
    tick();
}

void PomodoroTimerView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only the sounds stop. The deadline and the ticks are left alone, so the countdown goes on
    // and a period can still end while the card is hidden.
    musicGuide_.stop();
    completionSound_.stop();
}

} // namespace tt
