/*
 * Supplies the keyring tests with a lookup schema and a verdict on whether the default keyring can
 * be used. The verdict comes from asking the Secret Service repeatedly until it finds no problem
 * or the tries run out, and is then kept, so a keyring unlocked later goes unnoticed.
 */
#include "support/secret_service_probe.h"

#include <QThread>

namespace tt::test {

const SecretSchema* genericSecretSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The null name ends the attribute list.
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

namespace {

std::string keyringProblemNow()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
        // Copied before g_clear_error() frees the message.
        const std::string message = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        return "no Secret Service answers: " + message;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    g_clear_error(&error);
    // A lookup that failed and a missing default collection both leave a null pointer here, so
    // they are reported like a locked keyring.
    const bool usable = collection != nullptr && !secret_collection_get_locked(collection);
    if (collection != nullptr) {
        g_object_unref(collection);
    }
    return usable ? std::string()
                  : std::string("the Secret Service has no unlocked default keyring (start gnome-keyring-daemon "
                                "with --unlock and an empty password line)");
}

} // namespace

std::string defaultKeyringProblem()
{
    static const std::string problem = [] {
        std::string found;
        // Up to 30 tries, each failure followed by a 100 ms pause; the time the calls themselves
        // take comes on top.
        for (int attempt = 0; attempt < 30; ++attempt) {
            found = keyringProblemNow();
            if (found.empty()) {
                break;
            }
            QThread::msleep(100);
        }
        return found;
    }();
    return problem;
}

} // namespace tt::test
