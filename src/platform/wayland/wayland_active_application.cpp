#include "platform/wayland/wayland_active_application.h"

#include "platform/common/desktop_entries.h"
#include "platform/x11/x11_frontmost_application.h"

#include <QFile>

namespace tt::platform {

namespace {

QString commandName(qint32 processIdentifier)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(processIdentifier));
    if (processIdentifier <= 0 || !comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

} // namespace

WaylandActiveApplication::WaylandActiveApplication(std::unique_ptr<ActiveApplicationWatcher> x11,
                                                   std::unique_ptr<ActiveApplicationWatcher> accessibility,
                                                   std::unique_ptr<selection::FrontmostApplication> fallback,
                                                   QObject* parent)
    : ActiveApplicationWatcher(parent), x11_(std::move(x11)), accessibility_(std::move(accessibility)),
      fallback_(std::move(fallback))
{
    connect(x11_.get(), &ActiveApplicationWatcher::activeApplicationChanged, this, &WaylandActiveApplication::fromX11);
    connect(accessibility_.get(), &ActiveApplicationWatcher::activeApplicationChanged, this,
            &WaylandActiveApplication::fromAccessibility);
    current_ = x11_->current();
}

WaylandActiveApplication::~WaylandActiveApplication() = default;

bool WaylandActiveApplication::isWatching() const
{
    return x11_->isWatching() || accessibility_->isWatching();
}

std::optional<selection::RunningApplication> WaylandActiveApplication::frontmostApplication() const
{
    if (compositor_) {
        const auto focused = compositor_();
        if (focused && focused->native && focused->processId > 0
            && (!current_ || current_->processIdentifier != focused->processId)) {
            // Unannounced: whatever was announced last is no longer in front.
            selection::RunningApplication application;
            application.processIdentifier = qint32(focused->processId);
            if (!focused->applicationId.isEmpty())
                application.localizedName = focused->applicationId;
            bool namedByEntry = false;
            application = recognised(application, &namedByEntry);
            // An application id neither the capture logic nor a desktop
            // entry knows is named as users know it ("foot" is Foot); the id
            // stays its identifier. An entry's name stands as it is
            // ("kitty"), as on X11.
            if (!namedByEntry && application.localizedName && application.localizedName == application.bundleIdentifier
                && !application.localizedName->isEmpty() && application.localizedName->at(0).isLower()) {
                QString name = *application.localizedName;
                name[0] = name.at(0).toUpper();
                application.localizedName = name;
            }
            return application;
        }
    }
    if (current_)
        return current_;
    // Nothing announced: ask the accessibility bus which window is active,
    // then the X server (an XWayland window in front since before start).
    if (auto asked = accessibility_->lookUpCurrent())
        return recognised(*asked);
    return fallback_ ? fallback_->frontmostApplication() : std::nullopt;
}

selection::RunningApplication WaylandActiveApplication::recognised(selection::RunningApplication application,
                                                                   bool* namedByEntry)
{
    const QString name = application.localizedName.value_or(QString());
    const QString command = commandName(application.processIdentifier);
    QStringList names{name};
    if (!command.isEmpty())
        names.append(command);
    const auto known = recognisedApplication(names, application.processIdentifier);
    if (known) {
        application.localizedName = known->name;
        application.bundleIdentifier = known->bundleIdentifier;
    } else {
        if (name.isEmpty() && !command.isEmpty())
            application.localizedName = command;
        if (!application.bundleIdentifier && application.localizedName)
            application.bundleIdentifier = application.localizedName;
    }
    // The name the desktop entry gives, as the X11 account gives it.
    QStringList entryNames;
    for (const QString& candidate : {name, command})
        if (!candidate.isEmpty())
            entryNames.append(candidate);
    auto entryName = DesktopEntries::system().nameOf(entryNames, application.processIdentifier);
    if (namedByEntry)
        *namedByEntry = entryName.has_value();
    if (entryName)
        application.localizedName = std::move(entryName);
    return application;
}

void WaylandActiveApplication::fromX11(const std::optional<selection::RunningApplication>& application)
{
    if (application) {
        set(application);
        return;
    }
    // Focus left the X11 windows: a native window has it, which the
    // accessibility bus may already have named.
    set(accessibility_->current() ? std::optional(recognised(*accessibility_->current())) : std::nullopt);
}

void WaylandActiveApplication::fromAccessibility(const std::optional<selection::RunningApplication>& application)
{
    if (!application) {
        set(x11_->current());
        return;
    }
    const auto& x11 = x11_->current();
    if (x11 && x11->processIdentifier == application->processIdentifier) {
        set(x11);
        return;
    }
    set(recognised(*application));
}

void WaylandActiveApplication::set(std::optional<selection::RunningApplication> application)
{
    current_ = std::move(application);
    emit activeApplicationChanged(current_);
}

} // namespace tt::platform
