/*
 * Draws the Agent cell of a task row from the state it is handed. agentCell() asks
 * shownProviders() which agents to list, then agentButton() builds one control for each, in the
 * form that agentControl() picks. With no agent to list, the cell holds a text with guidance on
 * setting one up instead. Nothing is kept between calls: clicks go out through the callbacks in
 * AgentButtonActions, and a changed state shows once the cell is built again.
 */
#include "app/library/agents/agent_buttons.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/text_styles.h"
#include "app/widgets/text_color.h"
#include "core/base/enum_traits.h"
#include "core/text/text.h"
#include "ui/symbols.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolTip>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace tt {

namespace {

QString titleOf(const NotionListItem& item)
{
    return item.title.isEmpty() ? QStringLiteral("Untitled") : item.title.toString();
}

// An empty callback counts as no conversation, so a state filled without one still works.
bool hasConversation(const NotionListItem& item, AIProviderKind provider, const AgentButtonState& state)
{
    return state.hasAgentConversation && state.hasAgentConversation(item, provider);
}

// "Claude or Codex": the offered agents' names, the last after "or".
QString agentNames(const std::vector<AIProviderKind>& providers)
{
    // Three names A, B and C read "A, B or C"; two read "A or B"; an empty list gives a general
    // phrase that still fits the sentence around it.
    if (providers.empty())
        return QStringLiteral("an AI agent");
    QString names = displayName(providers.front());
    for (std::size_t i = 1; i < providers.size(); ++i)
        names += (i + 1 == providers.size() ? QStringLiteral(" or ") : QStringLiteral(", ")) + displayName(providers[i]);
    return names;
}

// The parent owns the button. Only the point size is taken from the callout style; family and
// weight stay the button's own.
QToolButton* smallButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    QFont font = button->font();
    font.setPointSizeF(TextStyle::callout().pointSizeF());
    button->setFont(font);
    return button;
}

// Shows the label's guidance where it stands when the keyboard reaches it
// or presses it, not only to a pointer resting on it.
class GuidanceOnFocus final : public QObject {
public:
    // The label is also the filter's parent, so the filter is deleted with the label and label_
    // does not outlive it.
    explicit GuidanceOnFocus(QLabel* label) : QObject(label), label_(label) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The event type is tested first, because the casts to QKeyEvent hold only for a key
        // event.
        const bool pressed = event->type() == QEvent::KeyPress
                             && (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space
                                 || static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return
                                 || static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
        if (watched == label_ && (pressed || event->type() == QEvent::FocusIn)) {
            // The tool tip is read at the moment it is shown, so a text set after the filter was
            // installed is used too. It appears at the label's lower left corner.
            QToolTip::showText(label_->mapToGlobal(QPoint(0, label_->height())), label_->toolTip(), label_);
            // A key press is used up here, while focus events go on to the label, which needs them
            // to draw its focus border.
            if (pressed)
                return true;
        } else if (watched == label_ && event->type() == QEvent::FocusOut) {
            QToolTip::hideText();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel* label_;
};

} // namespace

QString agentLaunchSelectionID(const AgentLaunchSelection& selection)
{
    return selection.item.id + QLatin1Char('-') + rawValue(selection.provider);
}

// Needs both maps to agree: an agent missing from either one is not set up, and a path made of
// spaces counts as no path. The value none is refused whatever the maps hold.
bool isProviderSetUp(AIProviderKind provider, const AgentButtonState& state)
{
    // Offered only where the agent can be reached (its program or app is
    // there) and a workspace is saved for it.
    const auto found = state.aiProviderAvailability.find(provider);
    const bool reachable = found != state.aiProviderAvailability.end()
                           && found->second.kind() == AIProviderAvailability::Case::available;
    const auto folder = state.workspacePaths.find(provider);
    return provider != AIProviderKind::none && reachable && folder != state.workspacePaths.end()
           && !text::trimmed(folder->second).isEmpty();
}

// Works in two passes over state.providers, so both results keep the offered order. With A and B
// offered and B working on the task, the result is B alone; with neither working, each agent that
// is set up or has a conversation is listed. The result may be empty, which agentCell() handles.
std::vector<AIProviderKind> shownProviders(const NotionListItem& item, const AgentButtonState& state)
{
    // While an agent works on the task the row names it alone: another
    // agent's start would be refused, and two controls hide which one works.
    std::vector<AIProviderKind> working;
    for (AIProviderKind provider : state.providers) {
        if (const auto ids = state.workingTaskIDs.find(provider);
            ids != state.workingTaskIDs.end() && ids->second.contains(item.id)) {
            working.push_back(provider);
        }
    }
    // This comes before any check of the setup, so a working agent stays visible even if its
    // workspace has since been removed.
    if (!working.empty())
        return working;
    std::vector<AIProviderKind> providers;
    for (AIProviderKind provider : state.providers) {
        if (isProviderSetUp(provider, state) || hasConversation(item, provider, state)) {
            providers.push_back(provider);
        }
    }
    return providers;
}

// The order of the tests is the precedence. A conversation comes first, so a task that has one can
// be opened even while the agent works on it.
AgentControl agentControl(const NotionListItem& item, AIProviderKind provider, const AgentButtonState& state)
{
    if (hasConversation(item, provider, state)) {
        return AgentControl::openConversation;
    }
    if (const auto working = state.workingTaskIDs.find(provider);
        working != state.workingTaskIDs.end() && working->second.contains(item.id)) {
        return AgentControl::agentWorking;
    }
    // These IDs are not kept per agent: during a hand-off every listed agent of the task shows as
    // starting, unless one of the tests above has already answered.
    if (state.handingOffTaskIDs.contains(item.id)) {
        return AgentControl::starting;
    }
    return AgentControl::start;
}

QWidget* agentButton(const NotionListItem& item, AIProviderKind provider, const AgentButtonState& state,
                     const AgentButtonActions& actions, QWidget* parent)
{
    const QString name = displayName(provider);
    const QString title = titleOf(item);
    switch (agentControl(item, provider, state)) {
    case AgentControl::openConversation: {
        QToolButton* button = smallButton(QStringLiteral("openConversation"), parent);
        button->setText(name);
        button->setIcon(symbols::icon(QStringLiteral("bubble.left.and.bubble.right"), OrlinBrand::accent()));
        button->setProperty("symbol", QStringLiteral("bubble.left.and.bubble.right"));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setToolTip(QStringLiteral("Open the ") + name + QStringLiteral(" conversation for ") + item.taskID());
        button->setAccessibleName(QStringLiteral("Open ") + name + QStringLiteral(" conversation for ") + title);
        // The item and the callbacks are captured by value, since the references passed in may be
        // gone when the click comes.
        QObject::connect(button, &QToolButton::clicked, button, [item, provider, actions] {
            if (actions.openAgentConversation) {
                actions.openAgentConversation(item, provider);
            }
        });
        return button;
    }
    case AgentControl::agentWorking: {
        auto* box = new QWidget(parent);
        box->setObjectName(QStringLiteral("agentWorking"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        QFont font = TextStyle::caption();
        font.setWeight(QFont::Medium);
        const QColor color = TextStyle::secondary(box->palette());
        auto* icon = new QLabel(box);
        // The symbol is drawn as tall as the font's line, so it grows with the text beside it.
        const int side = QFontMetrics(font).height();
        icon->setPixmap(QPixmap::fromImage(renderSymbol(QStringLiteral("sparkles"), color, QSize(side, side))));
        auto* label = new QLabel(name, box);
        label->setObjectName(QStringLiteral("agentWorkingText"));
        label->setFont(font);
        setTextColor(label, color);
        row->addWidget(icon);
        row->addWidget(label);
        box->setProperty("symbol", QStringLiteral("sparkles"));
        box->setToolTip(name + QStringLiteral(" is working; its conversation will open when it responds or needs input"));
        box->setAccessibleName(name + QStringLiteral(" is working on ") + title);
        return box;
    }
    case AgentControl::starting: {
        auto* progress = new QProgressBar(parent);
        progress->setObjectName(QStringLiteral("startingIndicator"));
        // An empty range makes the bar a busy indicator, as the progress of a start is not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(16, 16);
        progress->setAccessibleName(QStringLiteral("Starting AI assistance for ") + title);
        return progress;
    }
    case AgentControl::start: {
        QToolButton* button = smallButton(QStringLiteral("startAgent"), parent);
        button->setText(name);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, TextColor::accent());
        button->setPalette(palette);
        // The button itself shows the plain name; only the tool tip says how the agent is reached,
        // falling back to the name when that entry is absent or empty.
        QString target = name;
        if (const auto reach = state.reachNames.find(provider);
            reach != state.reachNames.end() && !reach->second.isEmpty())
            target = reach->second;
        button->setToolTip(QStringLiteral("Send this task to ") + target + QStringLiteral(" after confirmation"));
        QObject::connect(button, &QToolButton::clicked, button, [item, provider, actions] {
            // The click only passes the choice on; no agent is started from here.
            if (actions.selectLaunch) {
                actions.selectLaunch(AgentLaunchSelection{item, provider});
            }
        });
        return button;
    }
    }
    // agentControl() returns only the four values handled above, so agentCell() can use the
    // control without testing for null.
    return nullptr;
}

QWidget* agentCell(const NotionListItem& item, const AgentButtonState& state,
                        const AgentButtonActions& actions, QWidget* parent)
{
    const std::vector<AIProviderKind> providers = shownProviders(item, state);
    auto* cell = new QWidget(parent);
    cell->setObjectName(QStringLiteral("agentCell"));
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (providers.empty()) {
        // A statement, not a control: plain secondary text without an icon,
        // so that it does not read as something to press.
        const QColor color = TextStyle::secondary(cell->palette());
        auto* label = new QLabel(QStringLiteral("No AI agent set up"), cell);
        label->setObjectName(QStringLiteral("setUpAI"));
        label->setFont(TextStyle::caption());
        // A narrow column (a larger font) breaks it over the row's two lines
        // rather than cut it off mid-word.
        label->setWordWrap(true);
        setTextColor(label, color);
        // Names all the offered agents, not the listed ones, because that list is empty here.
        cell->setToolTip(QStringLiteral("To hand tasks to ") + agentNames(state.providers) +
                         QStringLiteral(", install it and choose its workspace folder in Settings, under AI "
                                        "Assistance"));
        // The label needs its own copy of the text, since GuidanceOnFocus reads the label's tool
        // tip and not the cell's.
        label->setToolTip(cell->toolTip());
        label->setAccessibleName(label->text());
        label->setAccessibleDescription(cell->toolTip());
        // Reachable by the keyboard, where its guidance shows as well.
        label->setFocusPolicy(Qt::StrongFocus);
        label->setStyleSheet(QStringLiteral("QLabel:focus { border: 1px solid palette(highlight); border-radius: 3px; }"));
        label->installEventFilter(new GuidanceOnFocus(label));
        row->addWidget(label);
        row->addStretch(1);
        return cell;
    }
    for (AIProviderKind provider : providers) {
        QWidget* control = agentButton(item, provider, state, actions, cell);
        // Controls of different agents share object names, so this property is what tells them
        // apart within a cell.
        control->setProperty("provider", rawValue(provider));
        row->addWidget(control, 0, Qt::AlignVCenter);
    }
    // Takes up the spare width, so the controls keep their size and stay at the left.
    row->addStretch(1);
    return cell;
}

} // namespace tt
