#include "app/widgets/keyboard_conventions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QAccessible>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <deque>
#include <optional>

namespace tt {

namespace {

bool isReturn(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// The button a window names as its default (the tour's "Continue", a
// sheet's "Send"): Return is that button's key wherever the focus is.
QPushButton* defaultButtonOf(QWidget* window)
{
    const auto buttons = window->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->isDefault() && button->window() == window && button->isVisible())
            return button;
    }
    return nullptr;
}

// F4 and Alt+Down open a drop-down list; a date field with a calendar
// should open its calendar on them too, but the toolkit's date field steps
// the date back a day on Alt+Down and ignores F4.
bool opensDropDown(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_F4 && modifiers == Qt::NoModifier)
           || ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && modifiers == Qt::AltModifier);
}

// The date field opens its calendar only from a press on its arrow.
void openCalendar(QDateTimeEdit* field)
{
    QStyleOptionComboBox option;
    option.initFrom(field);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect arrow =
        field->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, field);
    const QPointF inside = arrow.isValid() ? QPointF(arrow.center()) : QPointF(field->width() - 4, field->height() / 2.0);
    const QPointF global = field->mapToGlobal(inside);
    QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &release);
}

class KeyboardConventions final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (const std::optional<bool> held = heldKeyInList(watched, key))
            return *held;
        // A list open over a window: its Escape closes the list, and is
        // claimed before any shortcut or form of the window sees it.
        if (key->key() == Qt::Key_Escape
            && (QApplication::activePopupWidget()
                || (widget && widget->window()->windowType() == Qt::Popup && widget->window()->isVisible()))) {
            if (type == QEvent::ShortcutOverride)
                event->accept();
            return false;
        }
        if (auto* date = qobject_cast<QDateTimeEdit*>(watched);
            date && date->calendarPopup() && opensDropDown(key) && date->isEnabled() && !date->isReadOnly()) {
            // Claimed before the field's own stepping and any shortcut.
            event->accept();
            if (type == QEvent::KeyPress)
                openCalendar(date);
            return type == QEvent::KeyPress;
        }
        if (type == QEvent::KeyPress && isReturn(key)) {
            auto* target = qobject_cast<QWidget*>(watched);
            auto* button = qobject_cast<QAbstractButton*>(watched);
            // A focused button, or a window whose focus went nowhere (the
            // focused control was hidden, say).
            const bool focusedButton = button && button->hasFocus() && button->isVisible();
            const bool bareWindow = target && target->isWindow() && target->isActiveWindow();
            if (focusedButton || bareWindow) {
                QAbstractButton* pressed = focusedButton ? button : nullptr;
                if (QPushButton* named = defaultButtonOf(target->window()))
                    pressed = named;
                if (!pressed)
                    return false;
                // At once: an animated click swallows the presses that come
                // while it shows.
                if (pressed->isEnabled())
                    pressed->click();
                return true;
            }
        }
        return false;
    }

private:
    // A key pressed in an open list, remembered until it has arrived.
    struct KeyInList {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        quint32 virtualKey;
        quint64 timestamp;
        QPointer<QWidget> list;
        // Its shortcut check came while an earlier key's press was still on
        // its way: the list acts on it when its press comes, in order.
        bool waitsForEarlierKeys;

        // The accessibility bridge's copy carries no time; the window
        // system's press carries the time of its shortcut check. A later
        // press of the same key is a key of its own, never swallowed for a
        // press the assistive technologies kept.
        bool is(const QKeyEvent* event) const
        {
            return event->key() == key && event->modifiers() == modifiers && event->nativeScanCode() == scanCode
                   && event->nativeVirtualKey() == virtualKey
                   && (event->timestamp() == 0 || event->timestamp() == timestamp);
        }
    };

    // An open list has the shortcut check of each key pressed in it, and
    // acts on some (Escape, F4, Return) right there. The press itself comes
    // after, and may by then find the list closed and go to the window
    // under it, whose focus is back on the list's field: the window system
    // sometimes gives a key pressed in the list to that window (on a busy
    // machine), and with the desktop's accessibility on the toolkit holds
    // each press until the assistive technologies have seen it and then
    // delivers a copy, late and no longer from the window system, which it
    // checks for shortcuts again. There the key would act again: Escape
    // close the window, Return press its button, F4 open the list again.
    // Such a press is the list's, and goes nowhere once the list has closed.
    //
    // Held presses also come after the shortcut checks of the keys typed
    // after them: Down then Return would choose the item Down left, before
    // Down has moved. So a key checked while an earlier press is still on
    // its way waits: the list acts on it when its own press comes, after
    // the earlier ones.
    //
    // What the filter answers for `key`, or nothing where the key goes on
    // as usual.
    std::optional<bool> heldKeyInList(QObject* watched, QKeyEvent* key)
    {
        const QEvent::Type type = key->type();
        if (type == QEvent::ShortcutOverride && key->spontaneous()) {
            const auto* widget = qobject_cast<QWidget*>(watched);
            QWidget* list = QApplication::activePopupWidget();
            if (widget && list && widget->window() == list) {
                // Only the accessibility bridge holds presses back.
                const bool earlierOnTheirWay = QAccessible::isActive()
                                               && std::any_of(keysInLists_.begin(), keysInLists_.end(),
                                                              [&](const KeyInList& k) { return k.list == list; });
                if (keysInLists_.size() == kKeysRemembered)
                    keysInLists_.pop_front();
                keysInLists_.push_back({key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                                        key->timestamp(), list, earlierOnTheirWay});
                if (earlierOnTheirWay) {
                    key->accept();
                    return true;
                }
            }
            return std::nullopt;
        }
        const auto held = std::find_if(keysInLists_.begin(), keysInLists_.end(),
                                       [&](const KeyInList& remembered) { return remembered.is(key); });
        if (held == keysInLists_.end())
            return std::nullopt;
        const bool listClosed = !held->list || !held->list->isVisible();
        // A late copy delivered to a control is checked for shortcuts before
        // it is pressed; the press ends the key's way.
        // Presses come in the order they were typed: the ones before this
        // one that have not come never will (a key the assistive
        // technologies kept, or one a shortcut took).
        if (type == QEvent::KeyPress)
            keysInLists_.erase(keysInLists_.begin(), held + 1);
        if (!listClosed)
            return std::nullopt;
        key->accept();
        return type == QEvent::KeyPress;
    }

    // A press the assistive technologies keep never comes back; the oldest
    // such is let go once this many keys wait.
    static constexpr std::size_t kKeysRemembered = 8;
    std::deque<KeyInList> keysInLists_;
};

} // namespace

void installKeyboardConventions(QApplication& application)
{
    static const char* const kInstalled = "tt.keyboardConventions";
    if (application.property(kInstalled).toBool())
        return;
    application.setProperty(kInstalled, true);
    application.installEventFilter(new KeyboardConventions(&application));
}

} // namespace tt
