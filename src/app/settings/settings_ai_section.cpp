/*
 * Lets the user choose, for each agent provider the model reports, how a handoff starts and which
 * workspace folder it uses, and shows whether the provider is ready. The order of kinds_ ties the
 * parts together: position i is the same provider in the tabs and in editors_. A change of tab
 * runs showTab(), which shows that provider's editor and calls refresh() to bring the choices,
 * note, status and Saved marks in line with the model. The constructor leaves the path fields
 * empty; loadWorkspacePaths() fills them, and saveWorkspace() passes an edited path back to the
 * model.
 */
#include "app/brand/orlin_brand.h"
#include "app/brand/text_styles.h"
#include "app/widgets/segmented_picker.h"
#include "app/widgets/record_sheet_parts.h"
#include "app/model/app_model.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "app/widgets/wrapping_row.h"
#include "ui/symbols.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tt::settings {

namespace {

// Passes the length along with the data, so the text need not end in a zero byte. The result
// starts the object names of the editor's widgets: a raw value of "abc" gives "abcSaveButton".
QString keyOf(AIProviderKind provider) { return QString::fromUtf8(provider.raw().data(), qsizetype(provider.raw().size())); }

// "Claude and Codex": the registered agents' names, the last after "and".
QString namesWithAnd(const QStringList& names)
{
    // Three names A, B and C give "A, B and C": the first two are joined with a comma and the last
    // is added after "and". A single name is returned as it is, and an empty list gives a general
    // phrase so that the section's subtitle still reads as a sentence.
    if (names.size() < 2)
        return names.isEmpty() ? QStringLiteral("AI agents") : names.front();
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.back();
}

} // namespace

AIAssistanceSection::AIAssistanceSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent)
    : Section(model, environment, parent)
{
    setObjectName(QStringLiteral("codexSection"));
    // The tab names below and editors_ are both built from this list in this order. Changing it
    // later without rebuilding them would show one provider's folder under another's tab.
    kinds_ = model_.agentProviderKinds();
    QStringList names;
    for (const AIProviderKind& kind : kinds_)
        names << displayName(kind);
    QVBoxLayout* column = sectionColumn(this, QStringLiteral("sparkles"), QStringLiteral("AI Assistance"),
                                        QStringLiteral("Configure ") + namesWithAnd(names) +
                                            QStringLiteral(" for AI task handoffs"));

    tabs_ = new SegmentedPicker(QStringLiteral("AI provider"), names, this);
    tabs_->setObjectName(QStringLiteral("aiProviderTabs"));
    connect(tabs_, &SegmentedPicker::currentIndexChanged, this, [this] { showTab(); });
    column->addWidget(tabs_);

    destinationRow_ = new QWidget(this);
    auto* destinationLayout = new WrappingRow(destinationRow_);
    destinationLabel_ = new QLabel(destinationRow_);
    destination_ = new QComboBox(destinationRow_);
    destination_->setObjectName(QStringLiteral("startChoicePicker"));
    destinationLabel_->setBuddy(destination_);
    // QComboBox emits activated for a choice made by the user, not for setCurrentIndex(), so
    // refresh() can select an entry without writing it back to the model. The provider is looked
    // up at that moment, as the one box serves all tabs, and the stored value is the item's data
    // rather than its label.
    connect(destination_, &QComboBox::activated, this, [this](int index) {
        model_.setAgentStartChoice(tab(), destination_->itemData(index).toString());
    });
    destinationLayout->addWidget(destinationLabel_);
    destinationLayout->addWidget(destination_);
    column->addWidget(destinationRow_);

    auto* statusRow = new WrappingRow;
    statusRow->setSpacing(16);
    status_ = new SymbolLabel(caption());
    status_->setObjectName(QStringLiteral("providerStatus"));
    statusRow->addWidget(status_);
    auto* checkAgain = new QPushButton(QStringLiteral("Check Again"), this);
    checkAgain->setObjectName(QStringLiteral("checkProvidersButton"));
    connect(checkAgain, &QPushButton::clicked, this, [this] { runDetached(model_.refreshAIProviderAvailability()); });
    statusRow->addTrailingWidget(checkAgain);
    column->addLayout(statusRow);

    destinationNote_ = captionText(QString(), this);
    destinationNote_->setObjectName(QStringLiteral("startChoiceNote"));
    column->addWidget(destinationNote_);

    // Each provider keeps an editor of its own, so a path typed but not yet saved survives a
    // change of tab.
    for (const AIProviderKind& kind : kinds_) {
        editors_.push_back(makeEditor(kind));
        column->addWidget(editors_.back().box);
    }

    column->addWidget(captionText(QStringLiteral("When you confirm a handoff, only the selected provider receives the "
                                                 "displayed task context and instruction. Each provider runs in its "
                                                 "own workspace folder."),
                                  this));
    // Runs after the loop because it indexes editors_ by the positions of kinds_ and then
    // refreshes the widgets made above. Until then no editor has been hidden.
    showTab();
}

// Builds the field, the buttons and the Saved mark for one provider inside one box, so that
// showTab() can show or hide them together. The widgets belong to the box and the box to the
// section; the returned struct just gives access to them.
AIAssistanceSection::WorkspaceEditor AIAssistanceSection::makeEditor(AIProviderKind provider)
{
    const QString name = displayName(provider);
    WorkspaceEditor editor;
    editor.box = new QWidget(this);
    editor.box->setObjectName(keyOf(provider) + QStringLiteral("WorkspaceEditor"));
    auto* column = new QVBoxLayout(editor.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* label = new QLabel(name + QStringLiteral(" workspace"), editor.box);
    label->setFont(caption(QFont::DemiBold));
    setTextColor(label, TextStyle::secondary(label->palette()));
    column->addWidget(label);

    editor.path = new QLineEdit(editor.box);
    editor.path->setObjectName(keyOf(provider) + QStringLiteral("WorkspaceField"));
    editor.path->setPlaceholderText(name + QStringLiteral(" workspace folder"));
    editor.path->setAccessibleName(name + QStringLiteral(" workspace folder"));
    editor.path->setMinimumHeight(30);
    column->addWidget(editor.path);

    auto* row = new WrappingRow;
    auto* choose = new QPushButton(symbols::icon(QStringLiteral("folder"), palette().color(QPalette::ButtonText)),
                                   QStringLiteral("Choose Folder…"), editor.box);
    choose->setObjectName(keyOf(provider) + QStringLiteral("ChooseFolderButton"));
    // The handlers capture the provider and not the editor, which is a local here; the slot finds
    // the stored one through editor() when the button is clicked.
    connect(choose, &QPushButton::clicked, this, [this, provider] { chooseWorkspaceFolder(provider); });
    row->addWidget(choose);
    editor.saved = new SymbolLabel(caption(QFont::DemiBold), editor.box);
    editor.saved->setObjectName(keyOf(provider) + QStringLiteral("SavedMark"));
    // The darker green of the text colours: the bright one falls below 4.5:1
    // on the section's grey.
    editor.saved->set(QStringLiteral("Saved"), QStringLiteral("checkmark.circle.fill"), TextColor::green());
    // An explicitly hidden child stays hidden when its box is shown, so the mark waits for
    // refresh() to reveal it.
    editor.saved->hide();
    row->addTrailingWidget(editor.saved);
    auto* save = record_sheet::accentButton(QString(), QStringLiteral("Save"), editor.box);
    save->setObjectName(keyOf(provider) + QStringLiteral("SaveButton"));
    connect(save, &QPushButton::clicked, this, [this, provider] { saveWorkspace(provider); });
    row->addTrailingWidget(save);
    column->addLayout(row);
    return editor;
}

AIAssistanceSection::WorkspaceEditor& AIAssistanceSection::editor(AIProviderKind provider)
{
    // The position in kinds_ is also the position in editors_. An unknown provider falls back to
    // the first editor, so there must be at least one: at() throws on an empty list.
    const auto found = std::find(kinds_.begin(), kinds_.end(), provider);
    return editors_.at(found == kinds_.end() ? 0 : std::size_t(found - kinds_.begin()));
}

void AIAssistanceSection::loadWorkspacePaths()
{
    // Replaces whatever stands in the fields, unsaved typing included, with the stored paths. It
    // leaves the Saved marks and the status alone.
    for (std::size_t i = 0; i < kinds_.size(); ++i)
        editors_[i].path->setText(model_.workspacePath(kinds_[i]));
}

void AIAssistanceSection::setTab(AIProviderKind provider)
{
    const auto found = std::find(kinds_.begin(), kinds_.end(), provider);
    tabs_->setCurrentIndex(found == kinds_.end() ? 0 : int(found - kinds_.begin()));
    // Called directly as well as through the picker's signal, so the section is brought up to date
    // even when the requested tab is already the current one. A provider that is not listed
    // selects the first tab.
    showTab();
}

AIProviderKind AIAssistanceSection::tab() const
{
    // With no tab selected, or an index past the list, the answer is AIProviderKind::none, so
    // callers always have a value to pass to the model. The sign is tested before the index is
    // converted to an unsigned type.
    const int index = tabs_->currentIndex();
    return index >= 0 && std::size_t(index) < kinds_.size() ? kinds_[std::size_t(index)] : AIProviderKind::none;
}

void AIAssistanceSection::showTab()
{
    const AIProviderKind shown = tab();
    for (std::size_t i = 0; i < kinds_.size(); ++i)
        editors_[i].box->setVisible(kinds_[i] == shown);
    refresh();
}

namespace {

// How the hand-off reaches the agent here, as the status says it.
QString routeText(const AgentPresentation& shown)
{
    // Brings its own leading space and brackets, so the status can append it without a test: a
    // reach name of "X" gives " (X)" and an empty one adds nothing.
    return shown.reachName.isEmpty() ? QString() : QStringLiteral(" (") + shown.reachName + u')';
}

} // namespace

void AIAssistanceSection::refresh()
{
    const AIProviderKind provider = tab();
    const AgentPresentation shown = model_.agentPresentation(provider);
    // A single start choice leaves nothing to pick, so the row and its note appear from two
    // choices on.
    const bool choosing = shown.startChoices.size() > 1;
    destinationRow_->setVisible(choosing);
    destinationLabel_->setText(shown.choiceHeading);
    destination_->setAccessibleName(shown.choiceHeading);
    // The choices are named as the status names the way the agent is
    // reached, which may have changed since they were last listed.
    const QString chosen = model_.agentStartChoice(provider);
    QString note;
    // Compares the count first, which also keeps the indexing into startChoices within range, then
    // label and value of each entry until one differs. An unchanged list is left alone and not
    // rebuilt at every refresh.
    bool listed = destination_->count() == int(shown.startChoices.size());
    for (int i = 0; listed && i < destination_->count(); ++i) {
        const AgentStartChoice& choice = shown.startChoices[std::size_t(i)];
        listed = destination_->itemText(i) == choice.label && destination_->itemData(i).toString() == choice.value;
    }
    // Keeps the box from signalling the index changes that clear(), addItem() and
    // setCurrentIndex() cause. It holds until the method returns.
    const QSignalBlocker quiet(destination_);
    if (!listed) {
        destination_->clear();
        for (const AgentStartChoice& choice : shown.startChoices)
            destination_->addItem(choice.label, choice.value);
    }
    for (const AgentStartChoice& choice : shown.startChoices) {
        if (choice.value == chosen)
            note = choice.settingsNote;
    }
    // findData() gives -1 when the stored value is no longer offered; max() turns that into 0, so
    // the first entry is displayed. The model's stored choice is not altered, and the note stays
    // empty because no entry matched it.
    destination_->setCurrentIndex(std::max(0, destination_->findData(chosen)));
    destinationNote_->setText(note);
    destinationNote_->setVisible(choosing && !note.isEmpty());

    // The status asks the stored folder, not the field: typing a path does
    // not make a provider "set up" until it is saved.
    const QString name = displayName(provider) + QStringLiteral(": ");
    const QColor secondary = TextStyle::secondary(palette());
    const auto& availability = model_.aiProviderAvailability();
    const auto entry = availability.find(provider);
    // No entry means that no result is known yet, which is shown differently from a provider found
    // unavailable. The workspace is considered last, since a folder does not help while the
    // provider itself cannot be used.
    if (entry == availability.end()) {
        status_->set(name + QStringLiteral("Checking…"), QStringLiteral("clock"), secondary);
    } else if (entry->second.kind() == AIProviderAvailability::Case::setupRequired) {
        // Says what is required, not only that something is.
        const QString required = entry->second.message().trimmed();
        // A message of " Install it " ends the status with "Setup required — Install it"; a blank
        // one leaves out the dash too.
        status_->set(name + QStringLiteral("Setup required") + (required.isEmpty() ? QString() : QStringLiteral(" — ") + required),
                     QStringLiteral("exclamationmark.circle"), secondary);
    } else if (entry->second.kind() == AIProviderAvailability::Case::unavailable) {
        status_->set(name + QStringLiteral("Unavailable"), QStringLiteral("xmark.circle"), secondary);
    } else if (!model_.workspacePath(provider).trimmed().isEmpty()) {
        status_->set(name + QStringLiteral("Available and set up") + routeText(shown),
                     QStringLiteral("checkmark.circle.fill"), TextColor::green());
    } else {
        status_->set(name + QStringLiteral("Available") + routeText(shown)
                         + QStringLiteral(" — choose a workspace to finish setup"),
                     QStringLiteral("exclamationmark.circle"), secondary);
    }

    // An empty savedWorkspaceProvider_ equals no kind, so resetting it hides every mark. When set,
    // it marks the provider saved last.
    for (std::size_t i = 0; i < kinds_.size(); ++i)
        editors_[i].saved->setVisible(savedWorkspaceProvider_ == kinds_[i]);
}

// Puts the picked folder in the field without saving it, which is why the Saved mark is withdrawn.
// The dialog gets the field's present text as its start folder, even if that was never saved. On
// cancel the field and the mark stay as they were.
void AIAssistanceSection::chooseWorkspaceFolder(AIProviderKind provider)
{
    WorkspaceEditor& target = editor(provider);
    const QString title = QStringLiteral("Choose ") + displayName(provider) + QStringLiteral(" Workspace");
    const std::optional<QString> chosen = environment_.chooseFolder(title, target.path->text());
    if (!chosen)
        return;
    target.path->setText(*chosen);
    savedWorkspaceProvider_.reset();
    refresh();
}

void AIAssistanceSection::saveWorkspace(AIProviderKind provider)
{
    WorkspaceEditor& target = editor(provider);
    if (model_.saveWorkspacePath(target.path->text(), provider)) {
        // Shows the path as the model now holds it, which need not be the text as typed. When
        // saving fails, the typed text is left in the field for the user to correct and no mark is
        // shown.
        target.path->setText(model_.workspacePath(provider));
        savedWorkspaceProvider_ = provider;
    } else {
        savedWorkspaceProvider_.reset();
    }
    refresh();
}

} // namespace tt::settings
