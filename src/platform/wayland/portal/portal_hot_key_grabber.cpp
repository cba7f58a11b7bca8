#include "platform/wayland/portal/portal_hot_key_grabber.h"

#include "platform/wayland/portal/kde_shortcut_keys.h"

#include <QLoggingCategory>
#include <QRegularExpression>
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
    // Earlier builds opened every session under a name of its own
    // ("tacktrove2"), and Plasma keeps a group of shortcuts for each: still
    // listed in its settings, each holding the key it was given, though no
    // press reaches it. Gone before the first bind, they leave the key free.
    static const QRegularExpression earlierSessions(QStringLiteral("^tacktrove[0-9]+$"));
    for (const QString& removed : removeUnusedKdeComponents(bus_, earlierSessions))
        qCInfo(grabberLog).noquote() << "Removed the shortcuts an earlier TackTrove left in KDE's global shortcuts:"
                                     << removed;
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
    const bool changing = std::exchange(changing_, false);
    const QString component = GlobalShortcutsPortal::sessionToken();
    std::optional<QString> held = kdeShortcutKeys(bus_, component, kCaptureShortcutId, kDescription);
    if (!held) {
        // No KDE global shortcuts: the portal's word is all there is.
        bound(trigger, QString());
        return;
    }
    // Plasma's portal names the keys it asked for; what KDE's global
    // shortcuts gave the session is what works. For a session opened again
    // Plasma keeps what it stored over the keys asked for: nothing where
    // they were taken before, the old keys after a change made here. Keys
    // nobody else holds are handed to the service directly.
    QString holder;
    if (wanted_ && !describesShortcut(*held, *wanted_)) {
        holder = kdeShortcutHolder(bus_, *wanted_);
        if (holder.isEmpty() && (held->isEmpty() || changing)
            && setKdeShortcutKeys(bus_, component, kCaptureShortcutId, kDescription, *wanted_)) {
            qCInfo(grabberLog).noquote() << "The desktop kept" << (held->isEmpty() ? QStringLiteral("no key") : *held)
                                         << "for the capture shortcut;"
                                         << "KDE's global shortcuts took" << wanted_->displayName() << "instead.";
            held = kdeShortcutKeys(bus_, component, kCaptureShortcutId, kDescription).value_or(QString());
        }
    }
    if (held->isEmpty()) {
        // The X11 grab goes on serving X11 windows; a key chosen in the
        // settings is bound as soon as it is one nobody holds.
        portal_.takeTrigger(QString());
        const QString keys = wanted_ ? wanted_->displayName() : trigger;
        const QString reason =
            holder.isEmpty()
                ? QStringLiteral("The desktop gave the capture shortcut no key; choose another key here or in the "
                                 "desktop's settings → Shortcuts.")
                : QStringLiteral("%1 is already used by %2; choose another key here or in the desktop's settings → Shortcuts.")
                      .arg(keys, holder);
        qCWarning(grabberLog).noquote() << "The capture shortcut is not bound:" << reason;
        reportBinding(false, reason);
        return;
    }
    // Asked for keys another component holds, the desktop kept the ones
    // that work.
    const QString why = changing && !holder.isEmpty() && wanted_
                            ? QStringLiteral("%1 is already used by %2. ").arg(wanted_->displayName(), holder)
                            : QString();
    portal_.takeTrigger(*held);
    bound(*held, why);
}

void PortalHotKeyGrabber::bound(const QString& trigger, const QString& why)
{
    boundBefore_ = true;
    qCInfo(grabberLog).noquote() << "The desktop bound the capture shortcut:"
                                 << (trigger.isEmpty() ? QStringLiteral("(no key yet)") : trigger);
    reportBinding(true, why
                            + (trigger.isEmpty()
                                   ? QStringLiteral("The desktop added the capture shortcut without a key; choose one "
                                                    "in the desktop's keyboard settings.")
                                   : QStringLiteral("The desktop binds the capture shortcut to %1.").arg(trigger)));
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
