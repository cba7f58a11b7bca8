#include "platform/wayland/portal/portal_hot_key_grabber.h"

#include "platform/wayland/portal/kde_shortcut_keys.h"

#include <QLoggingCategory>
#include <QStringList>

namespace tt::platform {

namespace {

Q_LOGGING_CATEGORY(grabberLog, "com.orlin.app.shortcut", QtInfoMsg)

const QString kCaptureShortcutId = QStringLiteral("capture");
const QString kDescription = QStringLiteral("Trove It");

} // namespace

QString portalTrigger(const GlobalShortcut& shortcut)
{
    QStringList parts;
    if (shortcut.command)
        parts << QStringLiteral("CTRL");
    if (shortcut.option)
        parts << QStringLiteral("ALT");
    if (shortcut.shift)
        parts << QStringLiteral("SHIFT");
    if (shortcut.control)
        parts << QStringLiteral("LOGO");
    // Key symbols are named in lower case for letters and words alike.
    parts << shortcut.keyLabel.toLower();
    return parts.join(QLatin1Char('+'));
}

PortalHotKeyGrabber::PortalHotKeyGrabber(QDBusConnection bus) : bus_(bus), portal_(std::move(bus))
{
    QObject::connect(&portal_, &GlobalShortcutsPortal::activated, &portal_,
                     [this](const QString& id, const QString& token) {
                         if (id != kCaptureShortcutId)
                             return;
                         activationToken_ = token;
                         reportPress();
                     });
    QObject::connect(&portal_, &GlobalShortcutsPortal::bound, &portal_,
                     [this](const QString& trigger) { portalBound(trigger); });
    QObject::connect(&portal_, &GlobalShortcutsPortal::refused, &portal_,
                     [this](const QString& reason) { reportBinding(false, reason); });
}

PortalHotKeyGrabber::~PortalHotKeyGrabber() = default;

void PortalHotKeyGrabber::portalBound(const QString& trigger)
{
    // A desktop that kept the key it stored for our session over the one
    // the user just chose is given the new one where it takes it directly.
    if (changing_ && wanted_ && !trigger.isEmpty() && !describesShortcut(trigger, *wanted_)) {
        changing_ = false;
        if (setKdeShortcutKeys(bus_, GlobalShortcutsPortal::sessionToken(), kCaptureShortcutId, kDescription, *wanted_)) {
            qCInfo(grabberLog).noquote() << "The desktop kept" << trigger << "for the capture shortcut;"
                                         << "KDE's global shortcuts took" << wanted_->displayName() << "instead.";
            portal_.takeTrigger(wanted_->displayName());
            return;
        }
    }
    changing_ = false;
    boundBefore_ = true;
    reportBinding(true, trigger.isEmpty()
                            ? QStringLiteral("The desktop added the capture shortcut without a key; choose one in the "
                                             "desktop's keyboard settings.")
                            : QStringLiteral("The desktop binds the capture shortcut to %1.").arg(trigger));
}

HotKeyGrabResult PortalHotKeyGrabber::grab(const GlobalShortcut& shortcut)
{
    // The keys the desktop binds already (its user chose them in its own
    // settings): taking them as ours asks the desktop for nothing, which
    // would only open its session again.
    if (portal_.isBound() && !portal_.triggerDescription().isEmpty()
        && describesShortcut(portal_.triggerDescription(), shortcut)) {
        changing_ = false;
        wanted_ = shortcut;
        wantedTrigger_ = portalTrigger(shortcut);
        return HotKeyGrabResult::grabbed;
    }
    changing_ = boundBefore_ && !(wanted_ && wanted_->isSameCombination(shortcut));
    wanted_ = shortcut;
    wantedTrigger_ = portalTrigger(shortcut);
    portal_.bind({kCaptureShortcutId, kDescription, wantedTrigger_});
    return HotKeyGrabResult::grabbed;
}

void PortalHotKeyGrabber::release(const GlobalShortcut& shortcut)
{
    // The new trigger already replaced the old one in a new session; only
    // letting go of the one in use ends the binding.
    if (portalTrigger(shortcut) != wantedTrigger_)
        return;
    wantedTrigger_.clear();
    portal_.close();
}

bool PortalHotKeyGrabber::configure()
{
    return portal_.configure();
}

std::optional<GlobalShortcut> PortalHotKeyGrabber::desktopShortcut() const
{
    if (!portal_.isBound())
        return std::nullopt;
    return shortcutDescribed(portal_.triggerDescription());
}

QString PortalHotKeyGrabber::takeActivationToken()
{
    return std::exchange(activationToken_, QString());
}

} // namespace tt::platform
