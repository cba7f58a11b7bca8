/*
 * Hands a second start's request to the running instance over the session bus, with blocking GLib
 * calls that need no event loop. It connects, polls until the instance's name has an owner or the
 * wait runs out, then sends one method call and waits for its reply. What GLib returns is held in
 * unique_ptr with the deleters below, while call arguments stay floating references that their
 * container or the call takes over.
 */
#include "app/shell/instance_forwarding.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <memory>
#include <thread>

namespace tt::shell {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

QString textOf(const GError* error)
{
    return error ? QString::fromUtf8(error->message) : QString();
}

// Asks the bus daemon, not the instance. A query that fails or takes over 2 s leaves `owned`
// FALSE, which the caller's loop reads as no owner yet.
bool nameHasOwner(GDBusConnection* bus, const QString& service)
{
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", service.toUtf8().constData()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr));
    // g_variant_get writes a whole gboolean, an int, through this pointer; a C++ bool would be too
    // small.
    gboolean owned = FALSE;
    if (reply)
        g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// Returns a floating reference, which the "@a{sv}" in the caller's format takes over, so it must
// not be unreferenced. Without a token the dictionary is empty but still sent, as the method
// signatures include it.
GVariant* platformData(const ForwardRequest& request)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // X11 launchers call it a startup id, Wayland ones an activation token.
    if (!request.startupToken.isEmpty()) {
        const QByteArray token = request.startupToken.toUtf8();
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(token.constData()));
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(token.constData()));
    }
    return g_variant_builder_end(&builder);
}

} // namespace

ForwardOutcome forwardToRunningInstance(const ForwardRequest& request, const ApplicationBusAddress& address,
                                        std::chrono::milliseconds waitForOwner, QString* failure)
{
    GError* rawError = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    std::unique_ptr<GError, ErrorFree> error(rawError);
    if (!bus) {
        if (failure)
            *failure = QStringLiteral("no session bus (%1)").arg(textOf(error.get()));
        return ForwardOutcome::failed;
    }

    const auto deadline = std::chrono::steady_clock::now() + waitForOwner;
    // The name is asked for before the clock is read, so even a zero wait makes one try. With 250
    // ms and quick answers, tries fall near 0, 100, 200 and 300 ms, and the last gives up.
    while (!nameHasOwner(bus.get(), address.service)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return ForwardOutcome::noAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    GVariant* parameters = nullptr;
    const char* method = nullptr;
    // An action wins: URLs in the same request are then not sent.
    if (!request.action.isEmpty()) {
        method = "ActivateAction";
        parameters = g_variant_new("(s@av@a{sv})", request.action.toUtf8().constData(),
                                   g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0), platformData(request));
    } else if (request.urls.isEmpty()) {
        method = "Activate";
        parameters = g_variant_new("(@a{sv})", platformData(request));
    } else {
        method = "Open";
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const QString& url : request.urls)
            g_variant_builder_add(&uris, "s", url.toUtf8().constData());
        // "as" takes the builder by address and ends it.
        parameters = g_variant_new("(as@a{sv})", &uris, platformData(request));
    }
    rawError = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), address.service.toUtf8().constData(), address.path.toUtf8().constData(),
        "org.freedesktop.Application", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        &rawError));
    error.reset(rawError);
    if (!reply) {
        if (failure)
            *failure = textOf(error.get());
        return ForwardOutcome::failed;
    }
    return ForwardOutcome::delivered;
}

} // namespace tt::shell
