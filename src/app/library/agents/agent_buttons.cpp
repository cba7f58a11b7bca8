#include "app/library/agents/agent_buttons.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/text_styles.h"
#include "core/models/enum_traits.h"
#include "core/text/text.h"
#include "ui/symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace tt {

namespace {

QString titleOf(const NotionListItem& item)
{
    return item.title.isEmpty() ? QStringLiteral("Untitled") : item.title;
}

bool hasConversation(const NotionListItem& item, AIProviderKind provider, const AgentButtonState& state)
{
    return state.hasAgentConversation && state.hasAgentConversation(item, provider);
}

QToolButton* smallButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    QFont font = button->font();
    font.setPointSizeF(TextStyle::callout().pointSizeF());
    button->setFont(font);
    return button;
}

} // namespace

QString agentLaunchSelectionID(const AgentLaunchSelection& selection)
{
    return selection.item.id + QLatin1Char('-') + rawValue(selection.provider);
}

bool isProviderSetUp(AIProviderKind provider, const AgentButtonState& state)
{
    switch (provider) {
    case AIProviderKind::claude:
        return !text::trimmed(state.claudeWorkspacePath).isEmpty();
    case AIProviderKind::codex: {
        const auto found = state.aiProviderAvailability.find(AIProviderKind::codex);
        return found != state.aiProviderAvailability.end() &&
               found->second.kind() == AIProviderAvailability::Case::available &&
               !text::trimmed(state.codexWorkspacePath).isEmpty();
    }
    case AIProviderKind::none:
        return false;
    }
    return false;
}

std::vector<AIProviderKind> shownProviders(const NotionListItem& item, const AgentButtonState& state)
{
    std::vector<AIProviderKind> providers;
    for (AIProviderKind provider : {AIProviderKind::claude, AIProviderKind::codex}) {
        if (isProviderSetUp(provider, state) || hasConversation(item, provider, state)) {
            providers.push_back(provider);
        }
    }
    return providers;
}

AgentControl agentControl(const NotionListItem& item, AIProviderKind provider, const AgentButtonState& state)
{
    if (hasConversation(item, provider, state)) {
        return AgentControl::openConversation;
    }
    if (provider == AIProviderKind::codex && state.runningCodexTaskIDs.contains(item.id)) {
        return AgentControl::codexWorking;
    }
    if (state.askingCodexTaskIDs.contains(item.id)) {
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
        QObject::connect(button, &QToolButton::clicked, button, [item, provider, actions] {
            if (actions.openAgentConversation) {
                actions.openAgentConversation(item, provider);
            }
        });
        return button;
    }
    case AgentControl::codexWorking: {
        auto* box = new QWidget(parent);
        box->setObjectName(QStringLiteral("codexWorking"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        QFont font = TextStyle::caption();
        font.setWeight(QFont::Medium);
        const QColor color = TextStyle::secondary(box->palette());
        auto* icon = new QLabel(box);
        const int side = QFontMetrics(font).height();
        icon->setPixmap(QPixmap::fromImage(renderSymbol(QStringLiteral("sparkles"), color, QSize(side, side))));
        auto* label = new QLabel(QStringLiteral("Codex"), box);
        label->setObjectName(QStringLiteral("codexWorkingText"));
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        row->addWidget(icon);
        row->addWidget(label);
        box->setProperty("symbol", QStringLiteral("sparkles"));
        box->setToolTip(QStringLiteral("Codex is working; its conversation will open when it responds or needs input"));
        box->setAccessibleName(QStringLiteral("Codex is working on ") + title);
        return box;
    }
    case AgentControl::starting: {
        auto* progress = new QProgressBar(parent);
        progress->setObjectName(QStringLiteral("startingIndicator"));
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
        button->setToolTip(QStringLiteral("Send this task to ") + name + QStringLiteral(" after confirmation"));
        QObject::connect(button, &QToolButton::clicked, button, [item, provider, actions] {
            if (actions.selectLaunch) {
                actions.selectLaunch(AgentLaunchSelection{item, provider});
            }
        });
        return button;
    }
    }
    return nullptr;
}

QWidget* askCodexButton(const NotionListItem& item, const AgentButtonState& state,
                        const AgentButtonActions& actions, QWidget* parent)
{
    const std::vector<AIProviderKind> providers = shownProviders(item, state);
    auto* cell = new QWidget(parent);
    cell->setObjectName(QStringLiteral("agentCell"));
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (providers.empty()) {
        auto* icon = new QLabel(cell);
        const QColor color = TextStyle::secondary(cell->palette());
        const int side = QFontMetrics(TextStyle::caption()).height();
        icon->setPixmap(QPixmap::fromImage(renderSymbol(QStringLiteral("sparkles"), color, QSize(side, side))));
        auto* label = new QLabel(QStringLiteral("Set up AI"), cell);
        label->setObjectName(QStringLiteral("setUpAI"));
        label->setFont(TextStyle::caption());
        label->setProperty("symbol", QStringLiteral("sparkles"));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        cell->setToolTip(QStringLiteral("Configure a Claude or Codex workspace in Settings"));
        label->setToolTip(cell->toolTip());
        row->addWidget(icon);
        row->addWidget(label);
        row->addStretch(1);
        return cell;
    }
    for (AIProviderKind provider : providers) {
        QWidget* control = agentButton(item, provider, state, actions, cell);
        control->setProperty("provider", rawValue(provider));
        row->addWidget(control, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    return cell;
}

} // namespace tt
