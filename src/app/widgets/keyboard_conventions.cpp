#include "app/widgets/keyboard_conventions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QKeyEvent>
#include <QPushButton>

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
        // A key still on its way to a list that has closed meets no shortcut
        // of the window under it. With the desktop's accessibility on, the
        // toolkit holds each key until the assistive technologies have seen
        // it and delivers it late, to where it was going: the list, which
        // the same key has closed by then. Escape would close the window
        // too, and Ctrl+Return save the form.
        if (type == QEvent::ShortcutOverride && widget && widget->window()->windowType() == Qt::Popup
            && !widget->window()->isVisible()) {
            event->accept();
            return false;
        }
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
