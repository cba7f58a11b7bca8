#pragma once

// The nonce the program sends to the local backend's key-less health route
// to learn whether the server on the recorded port is the backend it
// started (the answer proves the run's secret by its HMAC of the nonce).
// The backend signs nothing but a nonce of this form, so that the route is
// no signing service for whatever text a caller brings. Header-only: the
// local backend, which links none of the core, uses it too.

#include <QStringView>

namespace tt::health_nonce {

// Random bytes, written as lower-case hexadecimal digits.
inline constexpr int kBytes = 32;

inline bool hasProgramForm(QStringView text)
{
    if (text.size() != 2 * kBytes) {
        return false;
    }
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace tt::health_nonce
