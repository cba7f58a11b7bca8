/*
 * Draws the small demonstrations of the welcome tour: capturing a selection, choosing an agent and
 * handing it a task. For the two animated ones a timer asks for repaints, and the position in the
 * loop is worked out from a clock, not counted in ticks. The frame functions turn that position
 * into progress values and keep nothing between calls, so the same position gives the same
 * picture. With reduced motion no timer is made and one fixed position is used. The layouts are
 * written in fixed pixels and depend on the fixed widget sizes set in the constructors.
 */
#include "onboarding/onboarding_demos.h"

#include "ui/contrast.h"

#include "onboarding/onboarding_symbols.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tt {

namespace {

// Subtracted from Unix milliseconds to count from 2001; clock values before that date are
// negative, which onboardingLoopTime() allows for.
constexpr qint64 kReferenceDateMSecs = 978307200000LL; // 2001-01-01T00:00:00Z
// 1000 / 42 is about 23.8 repaints a second.
constexpr int kFrameIntervalMs = 42;                   // just over 1/24 s

const QColor kOrange(255, 149, 0);
const QColor kGreen(52, 199, 89);
const QColor kBlue(0, 122, 255);

// The clamp keeps a computed opacity slightly outside 0 to 1 from reaching setAlphaF(), which
// takes only that range.
QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

QColor primary(double opacity)
{
    return withAlpha(Qt::black, opacity);
}

// The tour's canvas under the demonstrations' orange tray.
QColor trayGround()
{
    const QColor canvas = QColor::fromRgbF(0.98f, 0.98f, 0.97f);
    // Blends in the share of orange that drawTray() lays down as alpha, so both 0.055 values have
    // to change together. A channel at 248 with no orange in it becomes 248 * 0.945, rounded to
    // 234.
    const auto mix = [](int ground, int tint) { return qRound(ground * (1 - 0.055) + tint * 0.055); };
    return QColor(mix(canvas.red(), kOrange.red()), mix(canvas.green(), kOrange.green()),
                  mix(canvas.blue(), kOrange.blue()));
}

// Dimmed text, solid: the system's 60 % grey over the tray read at 3.3:1.
QColor secondary()
{
    return QColor(88, 88, 94);
}

// The brand's green darkened until text in it reads on the tray.
QColor readableGreen()
{
    return ui::darkenedFor(kGreen, trayGround());
}

// Sizes are in pixels because the cards around the text are too; a point size would grow with the
// screen's DPI while the cards stayed as they are.
QFont textFont(int pixelSize, QFont::Weight weight, bool monospaced = false)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont caption(QFont::Weight weight = QFont::Normal)
{
    return textFont(11, weight);
}

void drawTray(QPainter& p, const QRectF& r)
{
    QPainterPath path;
    path.addRoundedRect(r, 20, 20);
    p.fillPath(path, withAlpha(kOrange, 0.055));
}

void drawCard(QPainter& p, const QRectF& r, const QColor& border, bool shadow)
{
    // The shadow is the card's own shape moved 3 down. It has to be painted first: the white card
    // then covers it except for a strip along the bottom.
    if (shadow) {
        QPainterPath shade;
        shade.addRoundedRect(r.translated(0, 3), 12, 12);
        p.fillPath(shade, withAlpha(Qt::black, 0.04));
    }
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    p.fillPath(path, Qt::white);
    // This pen and the empty brush stay set on the painter after the call, so callers choose their
    // own pen before drawing text.
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// A symbol followed by its text, in one colour; returns the height used.
qreal drawLabel(QPainter& p, const QPointF& topLeft, const QString& symbol, const QString& text, const QFont& font,
                const QColor& color)
{
    const QFontMetricsF metrics(font);
    // The symbol takes 90 % of the line height and is centred on the line. The same 0.9 and the
    // gap of 5 are repeated wherever a label's width is worked out in advance.
    const qreal side = metrics.height() * 0.9;
    drawOnboardingSymbol(p, symbol, QRectF(topLeft.x(), topLeft.y() + (metrics.height() - side) / 2, side, side), color);
    p.setFont(font);
    p.setPen(color);
    // The 400 is only a generous box for left-aligned text. The text is neither wrapped nor
    // shortened, so the caller has to know that it fits.
    p.drawText(QRectF(topLeft.x() + side + 5, topLeft.y(), 400, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    return metrics.height();
}

qreal drawCentredLabel(QPainter& p, qreal centreX, qreal top, const QString& symbol, const QString& text,
                       const QFont& font, const QColor& color)
{
    const QFontMetricsF metrics(font);
    const qreal side = metrics.height() * 0.9;
    // Has to equal what drawLabel() takes up, symbol and gap included, or the label sits off
    // centre.
    const qreal width = side + 5 + metrics.horizontalAdvance(text);
    return drawLabel(p, QPointF(centreX - width / 2, top), symbol, text, font, color);
}

} // namespace

// Wall-clock time, not time since a demo was opened: a loop may start in the middle, and setting
// the system clock makes it jump.
OnboardingDemoClock systemOnboardingDemoClock()
{
    return [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0; }; // The system's own: the production clock the root hands to the tour.
}

// How far t has come from `from` to `to`, held at 0 before and at 1 after. With 0.5 and 1.4, a t
// of 0.95 gives 0.5. The two ends must differ, since their distance is the divisor.
double onboardingProgress(double t, double from, double to)
{
    return std::min(std::max((t - from) / (to - from), 0.0), 1.0);
}

double onboardingLoopTime(double clockSeconds, double period, bool reduceMotion, double stillFrame)
{
    if (reduceMotion)
        return stillFrame;
    // fmod() keeps the sign of the clock: -1 with a period of 5 gives -1, which the step below
    // turns into 4. The period must not be zero, or the result is not a number.
    double t = std::fmod(clockSeconds, period);
    // Before the reference date the remainder is negative; the loop position
    // still has to fall within one period.
    if (t < 0)
        t += period;
    // A tiny negative remainder plus the period can round to the period itself, which would lie
    // outside the loop; it counts as the start instead.
    return t >= period ? 0.0 : t;
}

// The stages follow one another with short pauses: the selection is complete at 1.4, the key
// appears from 1.5 to 2.1, the card from 2.7 to 3.5, and the key leaves from 3.8. At t = 3.1 the
// selection and keyIn are 1, the card is 0.5 and keyOut is 0.
CaptureDemoFrame CaptureDemoFrame::at(double t)
{
    CaptureDemoFrame frame;
    frame.selection = onboardingProgress(t, 0.5, 1.4);
    frame.keyIn = onboardingProgress(t, 1.5, 2.1);
    frame.card = onboardingProgress(t, 2.7, 3.5);
    frame.keyOut = onboardingProgress(t, 3.8, 4.5);
    return frame;
}

AgentDemoFrame AgentDemoFrame::at(double t)
{
    AgentDemoFrame frame;
    for (int i = 0; i < 3; ++i) {
        // From here the dots rest at an even 0.3; the result, which began at 3.6, is then almost
        // fully in.
        if (t >= 4.4) {
            frame.dots[static_cast<std::size_t>(i)] = 0.3;
            continue;
        }
        // Each dot runs through the same wave, 0.7 behind the one before it. One wave is 2 units
        // long, so at 2.2 units a second it repeats about every 0.91 s.
        const double x = 2.2 * t - 0.7 * i;
        const double r = x - 2 * std::trunc(x / 2);
        // A triangle between 0.25 and 1 with its peak at r = 1. At t = 1 the first dot has x = 2.2
        // and r = 0.2, giving 0.4; the second has r = 1.5, giving 0.625. Early on, x is negative
        // for the later dots and so is r; the max() then holds them at 0.25.
        frame.dots[static_cast<std::size_t>(i)] = 0.25 + 0.75 * std::max(0.0, 1 - std::abs(r - 1));
    }
    frame.result = onboardingProgress(t, 3.6, 4.5);
    return frame;
}

// An empty clock is replaced by the system's, so loopTime() can call clock_ without testing it. A
// test can pass its own clock to fix the position.
OnboardingTimelineDemo::OnboardingTimelineDemo(bool reduceMotion, OnboardingDemoClock clock, double period,
                                               double stillFrame, QWidget* parent)
    : QWidget(parent),
      reduceMotion_(reduceMotion),
      clock_(clock ? std::move(clock) : systemOnboardingDemoClock()),
      period_(period),
      stillFrame_(stillFrame)
{
    if (!reduceMotion_) {
        // Owned by the widget through its parent, so it needs no delete.
        timer_ = new QTimer(this);
        timer_->setInterval(kFrameIntervalMs);
        // update() only schedules a paint, and several requests may merge into one. Late or merged
        // ticks make the motion coarser but not slower, because the position comes from the clock.
        connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer_->start();
    }
}

bool OnboardingTimelineDemo::isAnimating() const
{
    return timer_ && timer_->isActive();
}

double OnboardingTimelineDemo::loopTime() const
{
    // With reduced motion the clock is not called at all, and the still frame comes back whatever
    // the period.
    return onboardingLoopTime(reduceMotion_ ? 0.0 : clock_(), period_, reduceMotion_, stillFrame_);
}

// ---- capture ---------------------------------------------------------------

CaptureOnboardingDemo::CaptureOnboardingDemo(bool reduceMotion, OnboardingDemoClock clock, QWidget* parent,
                                             QString shortcut)
    : OnboardingTimelineDemo(reduceMotion, std::move(clock), period, stillFrame, parent),
      shortcut_(shortcut.isEmpty() ? QStringLiteral("Ctrl+Alt+C") : std::move(shortcut))
{
    // 480 for the row and 18 of padding on each side. The width limit for the shortcut in
    // paintEvent() is worked out from this size.
    setFixedSize(480 + 2 * 18, 150);
    setAccessibleName(tr("Demo: select text in an email, press the global shortcut, and create a task"));
}

void CaptureOnboardingDemo::paintEvent(QPaintEvent*)
{
    const CaptureDemoFrame frame = currentFrame();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawTray(p, QRectF(rect()));

    const QFont keyFont = textFont(11, QFont::Bold, true);
    const QFontMetricsF keyMetrics(keyFont);
    // The longest shortcuts ("Ctrl+Alt+Shift+Super+Space") would push the
    // cards out of the tray.
    const QString keys = keyMetrics.elidedText(shortcut_, Qt::ElideMiddle, width() - 2 * 18 - 170 - 150 - 2 * 14 - 18);
    // The shortcut's text was limited to 516 - 36 - 170 - 150 - 28 - 18 = 114, so the capsule is
    // at most 132 wide and the row at most 170 + 14 + 132 + 14 + 150 = 480, just what lies between
    // the paddings.
    const QSizeF capsule(keyMetrics.horizontalAdvance(keys) + 18, keyMetrics.height() + 12);
    const qreal middleWidth = std::max(capsule.width(), 20.0);
    const qreal rowWidth = 170 + 14 + middleWidth + 14 + 150;
    const qreal left = (width() - rowWidth) / 2;
    const qreal centreY = height() / 2.0;

    // E-mail card with the sentence that gets selected.
    const QRectF email(left, centreY - 52, 170, 104);
    drawCard(p, email, primary(0.09), true);
    qreal y = email.top() + 12;
    y += drawLabel(p, QPointF(email.left() + 12, y), QStringLiteral("envelope.fill"), tr("Email"), caption(QFont::Bold),
                   Qt::black) + 8;
    // Room for two lines and a margin of 4 on each side, the same 4 by which the text is inset
    // below.
    const QRectF sentence(email.left() + 12, y, 170 - 24, 2 * QFontMetricsF(caption()).height() + 8);
    QPainterPath highlight;
    highlight.addRoundedRect(sentence, 4, 4);
    // Painted before the sentence, so that the letters stay on top of the blue.
    p.fillPath(highlight, withAlpha(kBlue, frame.highlightOpacity()));
    p.setFont(caption());
    p.setPen(Qt::black);
    p.drawText(sentence.adjusted(4, 4, -4, -4), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               tr("Could you send the launch notes by Friday?"));

    // Middle column: the shortcut capsule over the arrow.
    const qreal middleX = email.right() + 14 + middleWidth / 2;
    const qreal arrowSide = 16;
    // Capsule, gap and arrow are centred as one column, counted in full even while the capsule is
    // invisible, so the arrow does not move when it comes and goes.
    const qreal columnHeight = capsule.height() + 8 + arrowSide;
    const QRectF capsuleRect(middleX - capsule.width() / 2, centreY - columnHeight / 2, capsule.width(), capsule.height());
    if (frame.keyOpacity() > 0) {
        p.save();
        p.setOpacity(frame.keyOpacity());
        // Moving to the centre and back makes the capsule grow in place; scaling alone would work
        // from the widget's corner and make it drift. The save() and restore() around this keep
        // the opacity and the scale away from the arrow.
        p.translate(capsuleRect.center());
        p.scale(frame.keyScale(), frame.keyScale());
        p.translate(-capsuleRect.center());
        QPainterPath path;
        path.addRoundedRect(capsuleRect, capsule.height() / 2, capsule.height() / 2);
        p.fillPath(path, Qt::white);
        p.setPen(QPen(withAlpha(kOrange, 0.45), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setFont(keyFont);
        p.setPen(Qt::black);
        p.drawText(capsuleRect, Qt::AlignCenter, keys);
        p.restore();
    }
    drawOnboardingSymbol(p, QStringLiteral("arrow.right"),
                         QRectF(middleX - arrowSide / 2, capsuleRect.bottom() + 8, arrowSide, arrowSide), secondary());

    // The new task card rising into place.
    if (frame.cardOpacity() > 0) {
        p.save();
        p.setOpacity(frame.cardOpacity());
        // Placed from the row's right end. With an offset of 0 its top is level with the e-mail
        // card; the offset moves the card and its contents together, since the texts below are
        // placed from `task`.
        const QRectF task(left + rowWidth - 150, centreY - 52 + frame.cardOffset(), 150, 104);
        drawCard(p, task, withAlpha(kOrange, 0.25), true);
        qreal ty = task.top() + 12;
        ty += drawLabel(p, QPointF(task.left() + 12, ty), QStringLiteral("checkmark.circle.fill"), tr("New task"),
                        caption(QFont::Bold), kOrange) + 8;
        p.setFont(caption(QFont::DemiBold));
        p.setPen(Qt::black);
        p.drawText(QRectF(task.left() + 12, ty, 126, 18), Qt::AlignLeft | Qt::AlignVCenter, tr("Send launch notes"));
        ty += QFontMetricsF(caption(QFont::DemiBold)).height() + 8;
        p.setFont(textFont(10, QFont::Normal));
        p.setPen(secondary());
        p.drawText(QRectF(task.left() + 12, ty, 126, 16), Qt::AlignLeft | Qt::AlignVCenter, tr("Due Friday"));
        p.restore();
    }
}

// ---- agent set-up ------------------------------------------------------------

AgentSetupOnboardingDemo::AgentSetupOnboardingDemo(QWidget* parent) : QWidget(parent)
{
    setFixedSize(450, 120);
    setAccessibleName(tr("Choose Codex or Claude, confirm availability, and select a workspace folder"));
}

// The order here is the order of the segments in the picker.
QStringList AgentSetupOnboardingDemo::providers()
{
    return {QStringLiteral("None"), QStringLiteral("Claude"), QStringLiteral("Codex")};
}

// Has to be spelled exactly as in providers(): the picker compares the texts, and without a match
// no segment is filled.
QString AgentSetupOnboardingDemo::selectedProvider()
{
    return QStringLiteral("Codex");
}

void AgentSetupOnboardingDemo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A line of width 1 is centred on its path, so half a pixel of inset keeps the outline inside
    // the widget instead of having its outer half cut off.
    const QRectF tray(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    drawTray(p, tray);
    QPainterPath outline;
    outline.addRoundedRect(tray, 20, 20);
    p.setPen(QPen(primary(0.07), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);

    const QFont statusFont = caption(QFont::Medium);
    const qreal statusHeight = QFontMetricsF(statusFont).height();
    const qreal pickerHeight = 29 + 6;
    // Centres the picker, the gap of 12 and the status row as one block. The row counts as at
    // least 18 high because the divider reaches 9 above and below its middle.
    const qreal top = (height() - (pickerHeight + 12 + std::max(statusHeight, 18.0))) / 2;

    // Provider picker with Codex chosen.
    const qreal pickerWidth = 3 * 94 + 6;
    const QRectF picker((width() - pickerWidth) / 2, top, pickerWidth, pickerHeight);
    QPainterPath pickerPath;
    pickerPath.addRoundedRect(picker, 9, 9);
    p.fillPath(pickerPath, primary(0.06));
    const QStringList names = providers();
    for (int i = 0; i < names.size(); ++i) {
        // Segments of 94 by 29 sit inside a margin of 3, so the third one ends 3 short of the
        // picker's right edge. The picker's width is written for three names and has to change
        // with their number.
        const QRectF segment(picker.left() + 3 + 94 * i, picker.top() + 3, 94, 29);
        const bool selected = names[i] == selectedProvider();
        if (selected) {
            QPainterPath path;
            path.addRoundedRect(segment, 7, 7);
            // Darkened until the white name on it reads.
            p.fillPath(path, ui::darkenedFor(kOrange, Qt::white));
        }
        p.setFont(caption(QFont::Bold));
        p.setPen(selected ? QColor(Qt::white) : secondary());
        // The name is looked up for translation at run time; one without a translation is shown as
        // it stands.
        p.drawText(segment, Qt::AlignCenter, tr(names[i].toUtf8().constData()));
    }

    // Availability, divider, workspace folder.
    const QString available = tr("Codex: Available");
    const QString folder = QStringLiteral("~/Projects/my-app");
    const QFontMetricsF metrics(statusFont);
    // The symbol's side and gap as drawLabel() lays them out. The row's width and each step of x
    // rest on this, so a change there has to be made here too.
    const qreal icon = metrics.height() * 0.9 + 5;
    const qreal rowWidth = icon + metrics.horizontalAdvance(available) + 16 + 1 + 16 + icon + metrics.horizontalAdvance(folder);
    const qreal rowTop = picker.bottom() + 12;
    qreal x = (width() - rowWidth) / 2;
    drawLabel(p, QPointF(x, rowTop), QStringLiteral("checkmark.circle.fill"), available, statusFont, readableGreen());
    x += icon + metrics.horizontalAdvance(available) + 16;
    p.setPen(QPen(primary(0.15), 1));
    p.drawLine(QPointF(x, rowTop + metrics.height() / 2 - 9), QPointF(x, rowTop + metrics.height() / 2 + 9));
    x += 1 + 16;
    drawLabel(p, QPointF(x, rowTop), QStringLiteral("folder.fill"), folder, statusFont, secondary());
}

// ---- agent hand-off -------------------------------------------------------------

AgentOnboardingDemo::AgentOnboardingDemo(bool reduceMotion, OnboardingDemoClock clock, QWidget* parent)
    : OnboardingTimelineDemo(reduceMotion, std::move(clock), period, stillFrame, parent)
{
    setFixedSize(500 + 2 * 12, 150);
    setAccessibleName(tr("Demo: open a task, choose Codex or Claude, and let the agent complete the work"));
}

void AgentOnboardingDemo::paintEvent(QPaintEvent*)
{
    const AgentDemoFrame frame = currentFrame();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawTray(p, QRectF(rect()));

    const qreal arrow = 16;
    // 411 in all, which leaves 56.5 on each side of the 524 wide widget. The result card counts
    // from the start, so nothing shifts when it appears.
    const qreal rowWidth = 125 + 14 + arrow + 14 + 112 + 14 + arrow + 14 + 86;
    qreal x = (width() - rowWidth) / 2;
    const qreal centreY = height() / 2.0;

    // Task card.
    const QRectF task(x, centreY - 48, 125, 96);
    drawCard(p, task, primary(0.09), false);
    qreal y = task.top() + 12;
    y += drawLabel(p, QPointF(task.left() + 12, y), QStringLiteral("checklist"), tr("Task"), caption(QFont::Bold),
                   Qt::black) + 8;
    p.setFont(caption(QFont::DemiBold));
    p.setPen(Qt::black);
    p.drawText(QRectF(task.left() + 12, y, 101, 2 * QFontMetricsF(caption()).height()),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, tr("Draft release notes"));
    x = task.right() + 14;
    drawOnboardingSymbol(p, QStringLiteral("arrow.right"), QRectF(x, centreY - arrow / 2, arrow, arrow), secondary());
    x += arrow + 14;

    // Agent card with its pulsing dots.
    const QRectF agent(x, centreY - 38, 112, 76);
    QPainterPath agentPath;
    agentPath.addRoundedRect(agent, 12, 12);
    p.fillPath(agentPath, withAlpha(kOrange, 0.09));
    p.setPen(QPen(withAlpha(kOrange, 0.28), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(agentPath);
    const QFont bold = caption(QFont::Bold);
    const qreal labelHeight = QFontMetricsF(bold).height();
    // The label, a gap of 8 and dots 5 high are centred together; the dots' centres therefore lie
    // 2.5 below the gap.
    const qreal stackTop = agent.center().y() - (labelHeight + 8 + 5) / 2;
    drawCentredLabel(p, agent.center().x(), stackTop, QStringLiteral("sparkles"), tr("Ask Codex"), bold, kOrange);
    for (int i = 0; i < 3; ++i) {
        // i - 1 runs over -1, 0 and 1, which puts the middle dot on the card's centre line and the
        // others 9 to either side.
        const QPointF centre(agent.center().x() + (i - 1) * 9, stackTop + labelHeight + 8 + 2.5);
        // The label has left an orange pen set, which would give the dots an outline at full
        // strength whatever their opacity.
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(kOrange, frame.dots[static_cast<std::size_t>(i)]));
        p.drawEllipse(centre, 2.5, 2.5);
    }
    x = agent.right() + 14;
    drawOnboardingSymbol(p, QStringLiteral("arrow.right"), QRectF(x, centreY - arrow / 2, arrow, arrow), secondary());
    x += arrow + 14;

    // Result card.
    if (frame.resultOpacity() > 0) {
        const QRectF result(x, centreY - 38, 86, 76);
        p.save();
        p.setOpacity(frame.resultOpacity());
        // Grows about its own centre, like the shortcut capsule. The frame, tick and text are all
        // drawn inside this save() and restore(), so they fade and scale as one card.
        p.translate(result.center());
        p.scale(frame.resultScale(), frame.resultScale());
        p.translate(-result.center());
        drawCard(p, result, withAlpha(kGreen, 0.25), false);
        const qreal symbol = 24;
        const qreal textHeight = QFontMetricsF(bold).height();
        const qreal top = result.center().y() - (symbol + 6 + textHeight) / 2;
        drawOnboardingSymbol(p, QStringLiteral("checkmark.circle.fill"),
                             QRectF(result.center().x() - symbol / 2, top, symbol, symbol), kGreen);
        p.setFont(bold);
        p.setPen(Qt::black);
        p.drawText(QRectF(result.left(), top + symbol + 6, result.width(), textHeight), Qt::AlignCenter, tr("Done"));
        p.restore();
    }
}

} // namespace tt
