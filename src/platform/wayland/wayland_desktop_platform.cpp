#include "platform/wayland/wayland_desktop_platform.h"

#include "platform/accessibility/atspi_activation_watcher.h"
#include "platform/application_activating.h"
#include "platform/hot_key_grabber.h"
#include "platform/wayland/deferred_hot_key_grabber.h"
#include "platform/wayland/gnome_custom_shortcuts.h"
#include "platform/wayland/kwin_focus.h"
#include "platform/wayland/portal/global_shortcuts_portal.h"
#include "platform/wayland/portal/portal_hot_key_grabber.h"
#include "platform/wayland/sway_focus.h"
#include "platform/wayland/wayland_active_application.h"
#include "platform/wayland/wayland_hot_key_grabber.h"
#include "platform/wayland/wayland_primary_selection.h"
#include "platform/x11/x11_active_window_watcher.h"
#include "platform/x11/x11_frontmost_application.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <utility>

namespace tt::platform {

namespace {

Q_LOGGING_CATEGORY(shortcutLog, "com.orlin.app.shortcut", QtInfoMsg)

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
// Longer than the desktop portal takes to come up at a session's start on
// a loaded machine, short enough for a user still looking at the settings.
constexpr std::chrono::seconds kPortalPatience{30};

bool isDesktop(const QString& desktops, const char* name)
{
    return desktops.split(QLatin1Char(':')).contains(QLatin1String(name), Qt::CaseInsensitive);
}

// One account of the application in front, shared by the reader and the
// watcher the application takes: both hand out the same answer.
class SharedFrontmost final : public selection::FrontmostApplication {
public:
    explicit SharedFrontmost(std::shared_ptr<WaylandActiveApplication> active) : active_(std::move(active)) {}
    std::optional<selection::RunningApplication> frontmostApplication() const override
    {
        return active_->frontmostApplication();
    }

private:
    std::shared_ptr<WaylandActiveApplication> active_;
};

class SharedWatcher final : public ActiveApplicationWatcher {
public:
    explicit SharedWatcher(std::shared_ptr<WaylandActiveApplication> active) : active_(std::move(active))
    {
        connect(active_.get(), &ActiveApplicationWatcher::activeApplicationChanged, this,
                &ActiveApplicationWatcher::activeApplicationChanged);
    }
    bool isWatching() const override { return active_->isWatching(); }
    const std::optional<selection::RunningApplication>& current() const override { return active_->current(); }

private:
    std::shared_ptr<WaylandActiveApplication> active_;
};

// KWin's script first, the X11 window manager's request where KWin is not
// there or its script is not running.
class KWinOrX11Activator final : public ApplicationActivating {
public:
    KWinOrX11Activator(std::function<KWinFocus*()> kwin, std::unique_ptr<ApplicationActivating> x11)
        : kwin_(std::move(kwin)), x11_(std::move(x11))
    {
    }
    bool activateApplication(qint32 processIdentifier) override
    {
        if (KWinFocus* kwin = kwin_(); kwin && kwin->activate(processIdentifier))
            return true;
        return x11_ && x11_->activateApplication(processIdentifier);
    }

private:
    std::function<KWinFocus*()> kwin_;
    std::unique_ptr<ApplicationActivating> x11_;
};

} // namespace

WaylandDesktopPlatform::WaylandDesktopPlatform(DesktopSession session, QDBusConnection bus)
    : X11DesktopPlatform(std::move(session)), bus_(std::move(bus)), asking_(std::make_unique<QObject>())
{
    askPortal();
    QTimer::singleShot(kPortalPatience, asking_.get(), [this] {
        portalNotAnswering(QStringLiteral("The desktop's shortcut service has not answered in %1 seconds.")
                               .arg(kPortalPatience.count()));
    });
}

WaylandDesktopPlatform::~WaylandDesktopPlatform() = default;

ShortcutMechanism WaylandDesktopPlatform::shortcutMechanism() const
{
    // Until the portal has bound the shortcut, the user's own binding is
    // what surely works.
    if (portalBound_)
        return ShortcutMechanism::portal;
    return waitingForPortal_ ? ShortcutMechanism::waiting : ShortcutMechanism::desktopBinding;
}

void WaylandDesktopPlatform::whenShortcutMechanismKnown(std::function<void(ShortcutMechanism)> known)
{
    if (settled_)
        known(shortcutMechanism());
    else
        waiting_.push_back(std::move(known));
}

void WaylandDesktopPlatform::askPortal()
{
    // A portal that is up answers at once; one being started by D-Bus
    // activation at a session's start can take several seconds, so the
    // questions after the first wait longer.
    const int timeout = questions_++ == 0 ? 3000 : 10000;
    GlobalShortcutsPortal::askVersion(bus_, asking_.get(), timeout,
                                      [this](const PortalAnswer& answer) { portalAnswered(answer); });
}

void WaylandDesktopPlatform::portalAnswered(const PortalAnswer& answer)
{
    switch (answer.kind) {
    case PortalAnswer::Kind::version:
        if (silentSince_.isValid())
            qCInfo(shortcutLog).noquote() << QStringLiteral("The desktop's shortcut service answered after %1 s.")
                                                 .arg(double(silentSince_.elapsed()) / 1000.0, 0, 'f', 1);
        portalPresent();
        return;
    case PortalAnswer::Kind::noService:
        // A portal started later (by hand, or by a session that starts it
        // after its programs) is taken when its name appears.
        if (!watcher_) {
            watcher_ = new QDBusServiceWatcher(kPortalService, bus_, QDBusServiceWatcher::WatchForRegistration,
                                               asking_.get());
            QObject::connect(watcher_, &QDBusServiceWatcher::serviceRegistered, asking_.get(), [this] {
                if (portalPresent_ != true)
                    askPortal();
            });
        }
        qCInfo(shortcutLog).noquote() << "No desktop shortcut service on the session bus:" << answer.detail;
        portalAbsent();
        return;
    case PortalAnswer::Kind::noInterface:
        qCInfo(shortcutLog).noquote() << "The desktop portal has no shortcut service:" << answer.detail;
        portalAbsent();
        return;
    case PortalAnswer::Kind::silent:
        // The bus tried to start it and could not: no use waiting to say so.
        if (answer.detail.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
            portalNotAnswering(QStringLiteral("The desktop's shortcut service could not be started (%1).")
                                   .arg(answer.detail.section(QStringLiteral(": "), 1)));
        if (!silentSince_.isValid()) {
            silentSince_.start();
            qCInfo(shortcutLog).noquote() << "The desktop's shortcut service has not answered yet; asking again:"
                                          << answer.detail;
        }
        QTimer::singleShot(retryDelay_, asking_.get(), [this] { askPortal(); });
        retryDelay_ = std::min(retryDelay_ * 2, 30000);
        return;
    }
}

void WaylandDesktopPlatform::portalNotAnswering(const QString& why)
{
    if (!waitingForPortal_ || toldNotAnswering_)
        return;
    toldNotAnswering_ = true;
    // The questions go on, unlogged: the portal may still come up, and
    // binds the shortcut when it does.
    const QString reason = why
                           + QStringLiteral(" Until it answers, the shortcut works only while TackTrove or an X11 "
                                            "window is in front; TackTrove keeps asking.");
    qCWarning(shortcutLog).noquote() << "The capture shortcut is not bound:" << reason;
    bool told = false;
    for (const auto& part : portalParts_) {
        if (const auto grabber = part.lock()) {
            (*grabber)->reportUnbound(reason);
            told = true;
        }
    }
    if (!told) {
        waitingForPortal_ = false;
        settle(ShortcutMechanism::desktopBinding);
    }
}

void WaylandDesktopPlatform::portalPresent()
{
    portalPresent_ = true;
    bool handed = false;
    std::erase_if(portalParts_, [](const auto& part) { return part.expired(); });
    for (const auto& part : portalParts_) {
        if (const auto grabber = part.lock()) {
            (*grabber)->decide(std::make_unique<PortalHotKeyGrabber>(bus_));
            handed = true;
        }
    }
    // With the portal, the mechanism is settled by its answer to the bind.
    if (!handed) {
        waitingForPortal_ = false;
        settle(ShortcutMechanism::desktopBinding);
    }
}

void WaylandDesktopPlatform::portalAbsent()
{
    portalPresent_ = false;
    waitingForPortal_ = false;
    settle(ShortcutMechanism::desktopBinding);
}

void WaylandDesktopPlatform::portalBinding(bool bound)
{
    portalBound_ = bound;
    waitingForPortal_ = false;
    settle(shortcutMechanism());
}

void WaylandDesktopPlatform::settle(ShortcutMechanism mechanism)
{
    if (settled_)
        return;
    settled_ = true;
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& known : waiting)
        known(mechanism);
}

std::unique_ptr<HotKeyGrabber> WaylandDesktopPlatform::makeHotKeyGrabber()
{
    auto grabber = std::make_unique<WaylandHotKeyGrabber>(
        X11DesktopPlatform::makeHotKeyGrabber(),
        [self = std::weak_ptr<WaylandDesktopPlatform* const>(self_)](bool bound) {
            if (const auto platform = self.lock())
                (*platform)->portalBinding(bound);
        });
    // Kept even once the desktop said it has no portal: one started later
    // takes the shortcut over.
    if (portalPresent_ == true)
        grabber->portal().decide(std::make_unique<PortalHotKeyGrabber>(bus_));
    else
        portalParts_.push_back(grabber->portalHandle());
    return grabber;
}

std::shared_ptr<WaylandActiveApplication> WaylandDesktopPlatform::activeApplication()
{
    if (!active_) {
        active_ = std::make_shared<WaylandActiveApplication>(
            std::make_unique<X11ActiveWindowWatcher>(),
            std::make_unique<AtspiActivationWatcher>(QDBusConnection::sessionBus()),
            std::make_unique<X11FrontmostApplication>());
        if (auto sway = SwayFocus::fromEnvironment()) {
            active_->setCompositorFocus([sway = *sway] { return sway.focusedWindow(); });
            tellsFocus_ = true;
        } else if (isDesktop(session().desktop, "KDE") && KWinFocus::isRunning(QDBusConnection::sessionBus())) {
            kwinFocus_ = std::make_unique<KWinFocus>(QDBusConnection::sessionBus());
            if (kwinFocus_->start()) {
                active_->setCompositorFocus([focus = QPointer<KWinFocus>(kwinFocus_.get())] {
                    return focus ? focus->focusedWindow() : std::nullopt;
                });
                tellsFocus_ = true;
            }
        }
    }
    return active_;
}

std::unique_ptr<selection::FrontmostApplication> WaylandDesktopPlatform::makeFrontmostApplication()
{
    return std::make_unique<SharedFrontmost>(activeApplication());
}

std::unique_ptr<ActiveApplicationWatcher> WaylandDesktopPlatform::makeActiveApplicationWatcher()
{
    return std::make_unique<SharedWatcher>(activeApplication());
}

std::unique_ptr<ApplicationActivating> WaylandDesktopPlatform::makeApplicationActivator()
{
    return std::make_unique<KWinOrX11Activator>(
        [self = std::weak_ptr<WaylandDesktopPlatform* const>(self_)]() -> KWinFocus* {
            const auto platform = self.lock();
            return platform ? (*platform)->kwinFocus_.get() : nullptr;
        },
        X11DesktopPlatform::makeApplicationActivator());
}

std::unique_ptr<selection::PrimarySelection> WaylandDesktopPlatform::makePrimarySelection()
{
    std::vector<std::unique_ptr<selection::PrimarySelection>> sources;
    sources.push_back(X11DesktopPlatform::makePrimarySelection());
    // The compositor that tells the application with the keyboard is the
    // one whose primary selection can be attributed to it.
    activeApplication();
    WaylandPrimarySelection::FocusedProcess focused;
    if (auto sway = SwayFocus::fromEnvironment()) {
        focused = [sway = *sway]() -> std::optional<qint64> {
            const auto window = sway.focusedWindow();
            return window ? std::optional<qint64>(window->processId) : std::nullopt;
        };
    } else if (kwinFocus_) {
        focused = kwinFocus_->focusedProcessFromAnyThread();
    }
    if (focused) {
        if (auto native = WaylandPrimarySelection::connect(std::move(focused))) {
            sources.push_back(std::move(native));
            readsNativePrimary_ = true;
        }
    }
    return std::make_unique<FirstPrimarySelection>(std::move(sources));
}

std::optional<selection::NativeWindowAccess> WaylandDesktopPlatform::nativeWindowAccess() const
{
    selection::NativeWindowAccess access;
    access.tellsFocus = tellsFocus_;
    access.readsPrimarySelection = readsNativePrimary_;
    return access;
}

std::unique_ptr<DesktopShortcutSettings> WaylandDesktopPlatform::makeDesktopShortcutSettings()
{
    // Made before the portal may have answered; where it binds the
    // shortcut, the settings never offer these.
    const bool gnome = isDesktop(session().desktop, "GNOME");
    if (!gnome || !GnomeCustomShortcuts::isAvailable())
        return nullptr;
    return std::make_unique<GnomeCustomShortcuts>();
}

} // namespace tt::platform
