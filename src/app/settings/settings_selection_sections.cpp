/*
 * Builds the accessibility card and the global shortcut card, and holds the constructor that
 * sections share. Both cards lay out their widgets, connect them and end with refresh(), which
 * copies the model's current values into the widgets. An edit of the shortcut goes the other way:
 * a handler copies the model's shortcut, changes one part and hands it back with setShortcut().
 * Editing and applying are separate steps, so the card compares the edited shortcut with the
 * active one. Below the editor it shows at most one of two parts, for the desktop's portal or for
 * a binding made in the desktop's settings.
 */
#include "app/brand/orlin_brand.h"
#include "app/brand/text_styles.h"
#include "app/widgets/record_sheet_parts.h"
#include "app/model/app_model.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "app/widgets/wrapping_row.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tt::settings {

// Both arguments are kept as references, so the model and the environment must outlive the
// section: refresh() and the button handlers go on using them.
Section::Section(AppModel& model, const SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent), model_(model), environment_(environment)
{
}

namespace {

// The trust badge: its label on a capsule of the label's own colour.
class Capsule final : public QWidget {
public:
    // Takes over a label that may have been made without a parent: setParent() makes it a child,
    // so Qt deletes it with the capsule and content_ needs no cleanup.
    Capsule(SymbolLabel* content, QWidget* parent) : QWidget(parent), content_(content)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 6, 10, 6);
        content->setParent(this);
        layout->addWidget(content);
    }

protected:
    // The tint is read from the label at each paint and not stored here. After the label's colour
    // changes, the capsule itself therefore has to be updated, which
    // AccessibilitySection::refresh() does.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = content_->color();
        // The alpha is set on a copy, so the label's own text and symbol stay at full strength
        // over the faint background.
        tint.setAlphaF(0.1f);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        const QRectF area(rect());
        // A radius of half the height makes the ends semicircles: a capsule 28 high gets a radius
        // of 14, whatever its width.
        p.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    }

private:
    SymbolLabel* content_;
};

} // namespace

AccessibilitySection::AccessibilitySection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent)
    : Section(model, environment, parent)
{
    setObjectName(QStringLiteral("permissionSection"));
    QVBoxLayout* column = sectionColumn(this, QStringLiteral("hand.raised"), QStringLiteral("Accessibility"),
                                        QStringLiteral("Read selected text only when you invoke Trove It"));

    auto* statusRow = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new QLabel(QStringLiteral("Selection access"), this);
    title->setFont(callout(QFont::Medium));
    texts->addWidget(title);
    texts->addWidget(captionText(QStringLiteral("TackTrove reads the selected text and exposed source metadata only "
                                                "when you invoke Trove It. It does not monitor typing."),
                                 this));
    statusRow->addLayout(texts, 1);
    statusRow->addSpacing(18);
    // Made without a parent because the Capsule below adopts it. refresh() relies on that, as it
    // reaches the capsule through badge_->parentWidget().
    badge_ = new SymbolLabel(caption(QFont::DemiBold));
    badge_->setObjectName(QStringLiteral("accessibilityBadge"));
    statusRow->addWidget(new Capsule(badge_, this), 0, Qt::AlignVCenter);
    column->addLayout(statusRow);

    auto* buttons = new WrappingRow;
    auto* request = new QPushButton(QStringLiteral("Request Access"), this);
    request->setObjectName(QStringLiteral("requestAccessButton"));
    // The click only passes the request on. The badge follows accessibilityGranted() at a later
    // refresh(), so asking does not by itself show access as enabled.
    connect(request, &QPushButton::clicked, this, [this] { model_.requestAccessibilityPermission(); });
    buttons->addWidget(request);

    // The desktop's own accessibility page, where one is installed.
    settingsProgram_ = environment_.findAccessibilitySettings();
    openSettings_ = new QPushButton(QStringLiteral("Open Accessibility Settings"), this);
    openSettings_->setObjectName(QStringLiteral("openAccessibilitySettingsButton"));
    // The program is looked up once, while the card is built, and refresh() does not look again,
    // so the button stays shown or hidden for the life of the card.
    openSettings_->setVisible(settingsProgram_.has_value());
    connect(openSettings_, &QPushButton::clicked, this, [this] {
        if (settingsProgram_)
            environment_.startProgram(*settingsProgram_);
    });
    buttons->addWidget(openSettings_);
    auto* checkAgain = new QPushButton(QStringLiteral("Check Again"), this);
    checkAgain->setObjectName(QStringLiteral("checkAccessibilityButton"));
    // Stores the answer of isAccessibilityTrusted() as the model's granted value. That stored
    // value is what refresh() reads, so the badge is not set here.
    connect(checkAgain, &QPushButton::clicked, this,
            [this] { model_.setAccessibilityGranted(model_.isAccessibilityTrusted()); });
    buttons->addTrailingWidget(checkAgain);
    column->addLayout(buttons);
    // Comes last because refresh() dereferences badge_, which is null until the lines above have
    // run.
    refresh();
}

void AccessibilitySection::refresh()
{
    if (model_.accessibilityGranted())
        badge_->set(QStringLiteral("Enabled"), QStringLiteral("checkmark.circle.fill"), green());
    else
        badge_->set(QStringLiteral("Not enabled"), QStringLiteral("lock.circle"), TextStyle::secondary(palette()));
    // SymbolLabel::set() repaints the label, but the capsule's margin lies outside it. Without
    // this update the margin could keep the tint of the previous state.
    badge_->parentWidget()->update();
}

// ---------------------------------------------------------------- shortcut

ShortcutSection::ShortcutSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent)
    : Section(model, environment, parent)
{
    setObjectName(QStringLiteral("shortcutSection"));
    QVBoxLayout* column = sectionColumn(this, QStringLiteral("keyboard"), QStringLiteral("Global Shortcuts"),
                                        QStringLiteral("Open Trove It from anywhere on this computer"));

    auto* keyRow = new WrappingRow;
    // Alt+K reaches the editor from the keyboard; the modifiers and "Apply
    // Shortcut" follow it in tab order.
    auto* keyLabel = new QLabel(QStringLiteral("&Key"), this);
    keyPicker_ = new QComboBox(this);
    keyPicker_->setObjectName(QStringLiteral("shortcutKeyPicker"));
    keyPicker_->setAccessibleName(QStringLiteral("Key"));
    keyLabel->setBuddy(keyPicker_);
    // Each item carries its key code as data. The handler below reads the code back from the item,
    // and refresh() finds the item by it, so neither depends on the order of the list.
    for (const KeyChoice& choice : keyChoices())
        keyPicker_->addItem(QString::fromLatin1(choice.label), choice.keyCode);
    // QComboBox emits activated for a choice by the user and not for setCurrentIndex(), so
    // refresh() can move the selection without sending an edit back to the model.
    connect(keyPicker_, &QComboBox::activated, this, [this](int index) {
        const quint32 code = keyPicker_->itemData(index).toUInt();
        GlobalShortcut edited = model_.shortcut();
        // Picking the key already set is no edit, and the model is left alone.
        if (edited.keyCode == code)
            return;
        edited.keyCode = code;
        // The label has to change together with the code, or the shortcut would be shown under its
        // old key. "Key" is the fallback if no choice has this code; otherwise the loop replaces
        // it.
        edited.keyLabel = QStringLiteral("Key");
        for (const KeyChoice& choice : keyChoices()) {
            if (choice.keyCode == code) {
                edited.keyLabel = QString::fromLatin1(choice.label);
                break;
            }
        }
        model_.setShortcut(edited);
    });
    keyRow->addWidget(keyLabel);
    keyRow->addWidget(keyPicker_);
    column->addLayout(keyRow);

    // Command is Ctrl, Option Alt and Control Super, as the key grab maps them.
    auto* modifiers = new WrappingRow;
    // Makes one modifier box tied to one bool of GlobalShortcut, named by a pointer to member.
    // With &GlobalShortcut::shift, ticking the box reads the shortcut, sets shift to true and
    // passes the whole shortcut to setShortcut(). Until the model reports the new value,
    // bindToggle() keeps the box as it was.
    auto modifier = [this, modifiers](const QString& label, const QString& help, bool GlobalShortcut::*field) {
        auto* box = new QCheckBox(label, this);
        box->setObjectName(QStringLiteral("modifier") + label);
        box->setToolTip(help);
        bindToggle(box, [this, field] { return model_.shortcut().*field; },
                   [this, field](bool on) {
                       // The copy is taken at the moment of the toggle, so the key and the other
                       // modifiers keep their latest values.
                       GlobalShortcut edited = model_.shortcut();
                       edited.*field = on;
                       model_.setShortcut(edited);
                   });
        modifiers->addWidget(box);
        return box;
    };
    ctrl_ = modifier(QStringLiteral("Ctrl"), QStringLiteral("Control"), &GlobalShortcut::command);
    alt_ = modifier(QStringLiteral("Alt"), QStringLiteral("Alt"), &GlobalShortcut::option);
    shift_ = modifier(QStringLiteral("Shift"), QStringLiteral("Shift"), &GlobalShortcut::shift);
    super_ = modifier(QStringLiteral("Super"), QStringLiteral("Super (the Windows key)"), &GlobalShortcut::control);
    column->addLayout(modifiers);

    auto* applyRow = new WrappingRow;
    display_ = new QLabel(this);
    display_->setObjectName(QStringLiteral("shortcutDisplay"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(QApplication::font().pointSizeF() + 3);
    mono.setWeight(QFont::DemiBold);
    display_->setFont(mono);
    display_->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(128, 128, 128, 0.12); border-radius: 9px; padding: 7px 12px; }"));
    applyRow->addWidget(display_);
    apply_ = record_sheet::accentButton(QString(), QStringLiteral("Apply Shortcut"), this);
    apply_->setObjectName(QStringLiteral("applyShortcutButton"));
    // The button is not disabled here: refresh() decides that by comparing the shortcut shown with
    // the active one.
    connect(apply_, &QPushButton::clicked, this, [this] { model_.applyShortcut(); });
    applyRow->addTrailingWidget(apply_);
    column->addLayout(applyRow);

    column->addWidget(captionText(
        QStringLiteral("TackTrove registers only this shortcut; it does not install a general keyboard monitor."),
        this));
    // Both ways are laid out: the desktop may bind the shortcut, or refuse
    // it, while the window is open; refresh() shows the one that holds.
    portalPart_ = new QWidget(this);
    auto* portalColumn = new QVBoxLayout(portalPart_);
    portalColumn->setContentsMargins(0, 0, 0, 0);
    auto* portal = captionText(
        QStringLiteral("This desktop binds the shortcut for TackTrove through its shortcut service: it may ask "
                       "you to confirm the key, and its keyboard settings can change it."),
        portalPart_);
    portal->setObjectName(QStringLiteral("shortcutPortalText"));
    portalColumn->addWidget(portal);
    binding_ = captionText(QString(), portalPart_);
    binding_->setObjectName(QStringLiteral("shortcutBinding"));
    portalColumn->addWidget(binding_);
    column->addWidget(portalPart_);

    // The key grab reaches only X11 windows here: say why the desktop did
    // not bind the key, and give the command its own settings can run.
    fallbackPart_ = new QWidget(this);
    auto* fallbackColumn = new QVBoxLayout(fallbackPart_);
    fallbackColumn->setContentsMargins(0, 0, 0, 0);
    reason_ = captionText(QString(), fallbackPart_);
    reason_->setObjectName(QStringLiteral("shortcutReason"));
    fallbackColumn->addWidget(reason_);
    auto* wayland = captionText(
        QStringLiteral("Until the desktop binds it, the shortcut above works only while TackTrove or an X11 "
                       "window is in front. To capture from anywhere, add a keyboard shortcut in your desktop's "
                       "settings that runs this command:"),
        fallbackPart_);
    wayland->setObjectName(QStringLiteral("shortcutMechanismText"));
    fallbackColumn->addWidget(wayland);
    // captureCommand may be unset, and calling an empty std::function throws, hence the test. This
    // text is fixed for the label and the offer below, while refresh() asks for the command again
    // when it writes the steps.
    const QString commandText = environment.captureCommand ? environment.captureCommand() : QString();
    auto* command = new QLabel(commandText, fallbackPart_);
    command->setObjectName(QStringLiteral("captureCommand"));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    command->setWordWrap(true);
    command->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(128, 128, 128, 0.12); border-radius: 6px; padding: 5px 9px; }"));
    fallbackColumn->addWidget(command);
    steps_ = captionText(QString(), fallbackPart_);
    steps_->setObjectName(QStringLiteral("desktopBindingSteps"));
    steps_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fallbackColumn->addWidget(steps_);
    // Without an object for the desktop's shortcut settings there is nothing to write to, so the
    // button is left out and the command and the steps remain.
    if (auto desktop = environment.desktopShortcuts)
        addDesktopShortcutOffer(fallbackColumn, desktop, commandText);
    column->addWidget(fallbackPart_);
    refresh();
}

// Adds a button that stores the command in the desktop's own shortcuts, and a text for the
// outcome. The handlers hold the shared pointer and a copy of the command, so both last as long as
// the connection. Adding the row to the column moves its widgets into fallbackPart_, so they are
// shown and hidden with it.
void ShortcutSection::addDesktopShortcutOffer(QVBoxLayout* column,
                                              std::shared_ptr<platform::DesktopShortcutSettings> desktop,
                                              const QString& command)
{
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add to %1's Keyboard Shortcuts").arg(desktop->desktopName()), this);
    add->setObjectName(QStringLiteral("addDesktopShortcutButton"));
    row->addWidget(add);
    row->addStretch(1);
    column->addLayout(row);
    auto* outcome = captionText(QString(), this);
    outcome->setObjectName(QStringLiteral("desktopShortcutText"));
    column->addWidget(outcome);

    // What a binding reads as: the shortcut's own name when it is the one
    // the user picked here, the desktop's notation otherwise.
    auto readable = [this, desktop](const QString& binding) {
        // The shortcut is read at each call, so a binding is compared with the present choice, in
        // the desktop's notation on both sides.
        const GlobalShortcut& shortcut = model_.shortcut();
        return binding == desktop->binding(shortcut) ? shortcut.displayName() : binding;
    };
    // The search goes by the command, so an entry under a different key is reported too. When none
    // is found the text stays empty.
    if (const auto existing = desktop->find(command))
        outcome->setText(QStringLiteral("%1's keyboard shortcuts run it with %2.")
                             .arg(desktop->desktopName(), readable(existing->binding)));
    connect(add, &QPushButton::clicked, this, [this, desktop, command, outcome, readable] {
        // The binding is built at the click from the shortcut being edited, which need not have
        // been applied yet.
        const platform::CustomShortcut wanted{QStringLiteral("TackTrove: Trove It"), command,
                                              desktop->binding(model_.shortcut())};
        const auto stored = desktop->save(wanted);
        // save() returns the entry as stored, or nothing on failure. The entry is compared with
        // the one asked for, so success is claimed only when both command and key match.
        if (!stored) {
            outcome->setText(
                QStringLiteral("%1's keyboard shortcuts could not be changed.").arg(desktop->desktopName()));
        } else if (stored->command != wanted.command || stored->binding != wanted.binding) {
            // One arg() call fills all three places together, so a "%1" inside the command is not
            // taken for a placeholder.
            outcome->setText(QStringLiteral("%1's settings kept something else: %2 runs %3.")
                                 .arg(desktop->desktopName(), readable(stored->binding), stored->command));
        } else {
            outcome->setText(QStringLiteral("Added to %1's keyboard shortcuts: %2 captures from any window.")
                                 .arg(desktop->desktopName(), readable(stored->binding)));
        }
    });
}

void ShortcutSection::refresh()
{
    const GlobalShortcut& shortcut = model_.shortcut();
    // findData() gives -1 for a key code that is not in the list, and the picker then shows no
    // selection.
    keyPicker_->setCurrentIndex(keyPicker_->findData(shortcut.keyCode));
    // setChecked() emits toggled when the state changes, but the box then equals the model's
    // value, so bindToggle() sends no request.
    ctrl_->setChecked(shortcut.command);
    alt_->setChecked(shortcut.option);
    shift_->setChecked(shortcut.shift);
    super_->setChecked(shortcut.control);
    display_->setText(shortcut.displayName());
    // Nothing to apply while the shortcut shown is the one that works.
    const std::optional<GlobalShortcut> active = model_.activeShortcut();
    // For example, with Ctrl+Shift+K active and shown, the button is off; clearing Shift makes the
    // two differ, and it comes on if hasRequiredModifier() still holds. With no active shortcut,
    // the modifier test alone decides.
    apply_->setEnabled(shortcut.hasRequiredModifier() && !(active && *active == shortcut));
    const ShortcutMechanism mechanism =
        environment_.shortcutMechanism ? environment_.shortcutMechanism() : ShortcutMechanism::keyGrab;
    // portal shows the first part, desktopBinding and waiting show the second, and keyGrab, which
    // is also the default without a mechanism function, shows neither.
    portalPart_->setVisible(mechanism == ShortcutMechanism::portal);
    fallbackPart_->setVisible(mechanism == ShortcutMechanism::desktopBinding || mechanism == ShortcutMechanism::waiting);
    const QString& said = model_.shortcutBinding();
    binding_->setText(said.isEmpty() ? QStringLiteral("Waiting for the desktop to bind the shortcut…") : said);
    // Why the key grab and the desktop's own binding are what works: what
    // the desktop's shortcut service said, that it has not answered yet, or
    // that there is none.
    QString reason = said;
    // Waiting takes precedence even over a message the model still holds. Otherwise that message
    // stands, and the last text serves only when it is empty.
    if (mechanism == ShortcutMechanism::waiting)
        reason = QStringLiteral("Waiting for the desktop's shortcut service to answer; it binds the shortcut as soon as "
                                "it does.");
    else if (reason.isEmpty())
        reason = QStringLiteral("This desktop has no shortcut service that TackTrove can ask to bind the key.");
    reason_->setText(reason);
    // Written anew at each refresh because the steps are made from the shortcut being edited.
    steps_->setText(desktopBindingSteps(environment_.desktop ? environment_.desktop() : QString(), shortcut,
                                        environment_.captureCommand ? environment_.captureCommand() : QString()));
}

} // namespace tt::settings
