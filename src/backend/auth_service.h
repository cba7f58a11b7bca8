#pragma once

#include "backend/context.h"
#include "backend/http_server.h"

namespace tt::backend {

// The part of the hosted authentication service the application uses:
// sign-up, password sign-in, refresh-token rotation, the PKCE code exchange,
// mailed links (written to the log, as there is no mail server), password
// recovery and change, sign-out, and an external-provider entry that answers
// that no provider is available.
class AuthService {
public:
    explicit AuthService(BackendContext* context) : context_(context) {}

    // Every path under /auth/v1/.
    QCoro::Task<HttpResponse> handle(HttpRequest request);

private:
    QCoro::Task<HttpResponse> signUp(HttpRequest request);
    QCoro::Task<HttpResponse> token(HttpRequest request);
    QCoro::Task<HttpResponse> passwordGrant(QJsonObject body);
    QCoro::Task<HttpResponse> refreshGrant(QJsonObject body);
    QCoro::Task<HttpResponse> pkceGrant(QJsonObject body);
    QCoro::Task<HttpResponse> verify(HttpRequest request);
    QCoro::Task<HttpResponse> recover(HttpRequest request);
    QCoro::Task<HttpResponse> user(HttpRequest request);
    QCoro::Task<HttpResponse> updateUser(HttpRequest request);
    QCoro::Task<HttpResponse> logout(HttpRequest request);
    HttpResponse authorize(const HttpRequest& request) const;

    // The redirect named by a request when it is one of the allowed ones,
    // else the first allowed one.
    QString allowedRedirect(const QString& requested) const;
    QString linkFor(const QString& token, const QString& type, const QString& redirect) const;

    BackendContext* context_;
};

} // namespace tt::backend
