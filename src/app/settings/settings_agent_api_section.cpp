/*
 * Builds the settings section that switches the local agent API on or off, shows its state and
 * address, and gives access to its token. The constructor makes the widgets once, and refresh()
 * then sets whatever can change, reading it anew from the model. The checkbox and the two buttons
 * start model work through runDetached and set no text or colour themselves, so a result shows
 * when refresh() next runs.
 */
#include "app/brand/text_styles.h"
#include "app/model/app_model.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "app/widgets/wrapping_row.h"
#include "ui/symbols.h"
#include "core/agent_api/agent_api_server.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tt::settings {

QString AgentAPISection::address()
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(kAgentAPIPort);
}

AgentAPISection::AgentAPISection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent)
    : Section(model, environment, parent)
{
    setObjectName(QStringLiteral("agentAPISection"));
    QVBoxLayout* column = sectionColumn(this, QStringLiteral("terminal"), QStringLiteral("Agent API"),
                                        QStringLiteral("Let local AI coding agents create TackTrove tasks and bookmarks"));
    toggle_ = new QCheckBox(QStringLiteral("Enable local API"), this);
    toggle_->setObjectName(QStringLiteral("agentAPIToggle"));
    bindToggle(toggle_, [this] { return model_.agentAPIEnabled(); },
               [this](bool on) { runDetached(model_.setAgentAPIEnabled(on)); });
    column->addWidget(toggle_);

    auto* statusRow = new WrappingRow;
    state_ = new SymbolLabel(caption(QFont::Medium));
    state_->setObjectName(QStringLiteral("agentAPIState"));
    statusRow->addWidget(state_);
    auto* addressLabel = new QLabel(address(), this);
    addressLabel->setObjectName(QStringLiteral("agentAPIAddress"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with a size of its own, so it is given the caption size to
    // match the state text beside it.
    mono.setPointSizeF(caption().pointSizeF());
    addressLabel->setFont(mono);
    // Selectable text lets the user copy the address by hand, also while refresh() keeps the copy
    // button disabled.
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    statusRow->addTrailingWidget(addressLabel);
    column->addLayout(statusRow);

    explanation_ = captionText(QString(), this);
    explanation_->setObjectName(QStringLiteral("agentAPIExplanation"));
    column->addWidget(explanation_);

    auto* buttons = new WrappingRow;
    copy_ = new QPushButton(symbols::icon(QStringLiteral("doc.on.doc"), palette().color(QPalette::ButtonText)),
                            QStringLiteral("Copy URL and Token"), this);
    copy_->setObjectName(QStringLiteral("agentAPICopyButton"));
    connect(copy_, &QPushButton::clicked, this, [this] { runDetached(model_.copyAgentAPIConfiguration()); });
    buttons->addWidget(copy_);
    regenerate_ = new QPushButton(QStringLiteral("Regenerate Token"), this);
    regenerate_->setObjectName(QStringLiteral("agentAPIRegenerateButton"));
    connect(regenerate_, &QPushButton::clicked, this, [this] { runDetached(model_.regenerateAgentAPIToken()); });
    buttons->addTrailingWidget(regenerate_);
    column->addLayout(buttons);
    // Has to stay last: refresh() uses the toggle, the state, the explanation and both buttons
    // without testing them for null.
    refresh();
}

void AgentAPISection::refresh()
{
    toggle_->setChecked(model_.agentAPIEnabled());
    // Without a signed-in account the box still shows the stored setting but cannot be changed.
    toggle_->setEnabled(model_.authenticationState().kind() == AuthenticationState::Case::authenticated);
    if (model_.agentAPIIsRunning())
        state_->set(QStringLiteral("Running"), QStringLiteral("checkmark.circle.fill"), green());
    else
        state_->set(QStringLiteral("Stopped"), QStringLiteral("stop.circle"), TextStyle::secondary(palette()));
    // One label serves both the error and the standing explanation, so each branch sets the text
    // and the colour; otherwise the red would remain after an error has gone.
    if (const std::optional<QString> error = model_.agentAPIError()) {
        explanation_->setText(*error);
        setTextColor(explanation_, red());
    } else {
        explanation_->setText(QStringLiteral("The server listens only on this computer. Every create request needs "
                                             "the bearer token stored in the keyring."));
        setTextColor(explanation_, TextStyle::secondary(palette()));
    }
    // The address of a server that did not start may be someone else's:
    // nothing hands it to an agent with the token.
    copy_->setEnabled(model_.agentAPIEnabled() && !(model_.agentAPIError() && !model_.agentAPIIsRunning()));
    // Needs the setting alone, not a running server: with the API enabled but stopped by an error,
    // copying is disabled while a new token can still be made.
    regenerate_->setEnabled(model_.agentAPIEnabled());
}

} // namespace tt::settings
