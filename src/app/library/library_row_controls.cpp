/*
 * Builds the controls that sit in a library row: the priority and label menus and the edit and
 * delete buttons. Each is made from a snapshot of the item and its busy flag, and hands the user's
 * choice to a callback without changing the item itself. A control does not follow later changes,
 * so it has to be built again when the item or the flag changes. While a priority, label or delete
 * operation runs, a progress bar takes the control's place.
 */
#include "app/library/library_row_controls.h"

#include "app/library/common/library_formatting.h"
#include "app/library/common/library_palette.h"
#include "app/library/common/library_state.h"
#include "app/widgets/menu_picker_button.h"
#include "app/widgets/text_color.h"
#include "ui/symbols.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPalette>
#include <QProgressBar>
#include <QToolButton>
#include <algorithm>

namespace tt {

namespace {

namespace palette = library_palette;


QWidget* progressIndicator(const QString& objectName, const QString& accessibleName, QWidget* parent, int side = 0)
{
    auto* progress = new QProgressBar(parent);
    progress->setObjectName(objectName);
    // An empty range makes Qt draw a bar without a percentage, as the length of the operation is
    // unknown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setAccessibleName(accessibleName);
    progress->setMaximumHeight(16);
    // A fixed size replaces the height limit set above: a side of 24 gives a 24 by 24 square,
    // while 0 leaves the width to the layout.
    if (side > 0) {
        progress->setFixedSize(side, side);
    }
    return progress;
}

QToolButton* menuButton(const QString& objectName, QWidget* parent)
{
    // Its arrow beside the value, not over the end of a long one.
    auto* button = new MenuPickerButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // QToolButton does not take ownership of a menu it is given, so the button is made its parent
    // and the two are destroyed together. Callers add their entries through button->menu().
    button->setMenu(new QMenu(button));
    return button;
}

} // namespace

// Returns a new list with the label switched and the others in their old order. Toggling Work in
// {Work, Personal} gives {Personal}; toggling it in {Personal} gives {Personal, Work}.
std::vector<RecordLabel> toggledLabels(const std::vector<RecordLabel>& labels, RecordLabel label)
{
    std::vector<RecordLabel> result;
    for (RecordLabel existing : labels) {
        // The toggled label is left out here in either case, and repeats of the others are
        // dropped: {Work, Work} with Personal toggled gives {Work, Personal}.
        if (existing != label && std::find(result.begin(), result.end(), existing) == result.end()) {
            result.push_back(existing);
        }
    }
    // The original list has to be searched, not the result: the result never holds the label at
    // this point, so testing it would add the label back every time.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
        result.push_back(label);
    }
    return result;
}

bool canDelete(const NotionListItem& item, bool deleting)
{
    // An item is refused while its own deletion runs or while work on it is in progress.
    return !deleting && item.progress != TaskProgress::working;
}

QString deleteHelp(const NotionListItem& item)
{
    // Follows the progress half of canDelete, so that a disabled button explains itself.
    return item.progress == TaskProgress::working ? QObject::tr("Wait for Codex to finish before deleting")
                                                  : QObject::tr("Move to Notion Trash");
}

QWidget* makePriorityEditor(const NotionListItem& item, bool busy, const RowControlActions& actions, QWidget* parent)
{
    // With no menu in the cell, a second change cannot be started from it during the update.
    if (busy) {
        return progressIndicator(QStringLiteral("priorityProgress"), QObject::tr("Updating priority"), parent);
    }
    QToolButton* button = menuButton(QStringLiteral("priorityEditor"), parent);
    const QString name = item.priority ? displayName(*item.priority) : QString();
    button->setText(item.priority ? name : QObject::tr("Set"));
    button->setToolTip(QObject::tr("Change priority"));
    button->setAccessibleName(QStringLiteral("Priority, ") + (item.priority ? name : QStringLiteral("not set")) +
                              QStringLiteral(". Change priority"));
    button->setProperty("symbol", QStringLiteral("flag"));
    setTextColor(button, palette::priorityColor(item.priority));
    for (const auto& entry : EnumTraits<TaskPriority>::cases) {
        const TaskPriority priority = entry.value;
        QAction* action = button->menu()->addAction(displayName(priority));
        action->setCheckable(true);
        // An item without a priority equals none of the cases, so no entry is ticked.
        action->setChecked(item.priority == priority);
        // The same priority is asked for again all the same.
        QObject::connect(action, &QAction::triggered, button, [item, priority, setPriority = actions.setPriority] {
            // A callback that was not supplied makes the choice do nothing.
            if (setPriority) {
                setPriority(item, priority);
            }
        });
    }
    return button;
}

QWidget* makeLabelsEditor(const NotionListItem& item, bool busy, const RowControlActions& actions, QWidget* parent)
{
    if (busy) {
        return progressIndicator(QStringLiteral("labelsProgress"), QObject::tr("Updating labels"), parent);
    }
    QToolButton* button = menuButton(QStringLiteral("labelsEditor"), parent);
    button->setText(item.labels.empty() ? QObject::tr("Add label") : labelsText(item.labels));
    button->setToolTip(QObject::tr("Set Work and Personal labels"));
    setTextColor(button, item.labels.empty() ? palette::secondary() : palette::highlight());
    for (const auto& entry : EnumTraits<RecordLabel>::cases) {
        const RecordLabel label = entry.value;
        QAction* action = button->menu()->addAction(rawValue(label));
        action->setCheckable(true);
        action->setChecked(std::find(item.labels.begin(), item.labels.end(), label) != item.labels.end());
        // The item and the callback are copied because both arrive by reference, and the click
        // comes long after this function has returned.
        QObject::connect(action, &QAction::triggered, button, [item, label, setLabels = actions.setLabels] {
            if (setLabels) {
                // The callback receives the complete new list, not just the label that was
                // clicked, worked out from the item's labels and not from the menu's ticks.
                setLabels(item, toggledLabels(item.labels, label));
            }
        });
    }
    return button;
}

QWidget* makeEditButton(const NotionListItem& item, bool detailsBusy, const RowControlActions& actions,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("editButton"));
    button->setAutoRaise(true);
    button->setText(QObject::tr("Edit Details"));
    button->setIcon(symbols::icon(QStringLiteral("square.and.pencil"), palette::accent()));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setProperty("symbol", QStringLiteral("square.and.pencil"));
    button->setFixedSize(28, 28);
    setTextColor(button, palette::accent());
    button->setToolTip(QObject::tr("Edit details"));
    // The title is part of the name so that a screen reader can tell one row's button from
    // another's.
    button->setAccessibleName(QStringLiteral("Edit details for ") + displayTitle(item));
    // Unlike the menus, this button stays in place while details are being saved and is only
    // disabled.
    button->setEnabled(!detailsBusy);
    QObject::connect(button, &QToolButton::clicked, button, [item, edit = actions.edit] {
        if (edit) {
            edit(item);
        }
    });
    return button;
}

QWidget* makeDeleteButton(const NotionListItem& item, bool deleting, const RowControlActions& actions,
                          QWidget* parent)
{
    if (deleting) {
        QWidget* progress = progressIndicator(QStringLiteral("deleteProgress"),
                                              QStringLiteral("Delete ") + displayTitle(item), parent, 24);
        // Named like the delete button it replaces, but disabled, so assistive tools find the same
        // control unavailable.
        progress->setEnabled(false);
        return progress;
    }
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("deleteButton"));
    button->setAutoRaise(true);
    button->setIcon(symbols::icon(QStringLiteral("trash"), palette::secondary()));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setProperty("symbol", QStringLiteral("trash"));
    button->setFixedSize(28, 28);
    setTextColor(button, palette::secondary());
    button->setToolTip(deleteHelp(item));
    button->setAccessibleName(QStringLiteral("Delete ") + displayTitle(item));
    // The deleting case has already returned above, so here only an item in progress disables the
    // button.
    button->setEnabled(canDelete(item, deleting));
    QObject::connect(button, &QToolButton::clicked, button, [item, requestDelete = actions.requestDelete] {
        if (requestDelete) {
            requestDelete(item);
        }
    });
    return button;
}

} // namespace tt
