#include "app/widgets/keyboard_conventions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

namespace tt {

namespace {

bool isReturn(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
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
        // A list open over a window: its Escape closes the list, and is
        // claimed before any shortcut or form of the window sees it.
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (key->key() == Qt::Key_Escape
            && (QApplication::activePopupWidget()
                || (widget && widget->window()->windowType() == Qt::Popup && widget->window()->isVisible()))) {
            if (type == QEvent::ShortcutOverride)
                event->accept();
            return false;
        }
        if (type == QEvent::KeyPress && isReturn(key)) {
            auto* button = qobject_cast<QAbstractButton*>(watched);
            if (button && button->hasFocus() && button->isEnabled() && button->isVisible()) {
                button->animateClick();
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
