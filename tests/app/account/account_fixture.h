#pragma once

// The real application model whose sign-in goes over loopback HTTP to the
// account backend of account_backend.h; records, Notion and the rest are the
// model fixture's in-memory stand-ins.

#include "account_backend.h"
#include "app/model/app_model_fixture.h"
#include "cloud/cloud_fakes.h"
#include "cloud/supabase_authentication_client.h"
#include "core/persistence/settings_user_defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace tt::test {

inline const QString kCallback = QStringLiteral("orlin-commercial://auth/callback");

struct AccountFixture {
    AccountBackend backend{kCallback};
    QTemporaryDir home;
    std::shared_ptr<InMemorySessionStorage> sessions = std::make_shared<InMemorySessionStorage>();
    std::shared_ptr<SettingsUserDefaults> recoveryMarks =
        std::make_shared<SettingsUserDefaults>(home.filePath(QStringLiteral("recovery.ini")));
    std::shared_ptr<RecordingUrlOpener> browser = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<SupabaseAuthenticationClient> client;
    ModelFixture models;
    AppModel* model = nullptr;

    // `environment` names the backend; "local" is the one on this computer.
    explicit AccountFixture(const QString& environment = QStringLiteral("test"),
                            std::chrono::milliseconds googleSignInTimeout = std::chrono::minutes(5),
                            std::optional<QString> accountLinkLog = std::nullopt)
    {
        client = std::make_shared<SupabaseAuthenticationClient>(
            CloudConfiguration{*Url::parse(backend.projectURL()), QStringLiteral("publishable"), *Url::parse(kCallback),
                               environment},
            SupabaseAuthenticationClient::Collaborators{sessions, recoveryMarks, browser, clock, nullptr, {}});
        models.authentication = std::make_shared<AuthenticationService>(client);
        models.googleSignInTimeout = googleSignInTimeout;
        models.accountLinkLog = std::move(accountLinkLog);
        model = &models.build();
    }

    // A local capture of the older store, offered for import at sign-in.
    void addLocalCapture(const QString& title)
    {
        Capture capture;
        capture.id = SequentialUUIDs::nth(500 + int(models.captureStore->document.captures.size()));
        capture.title = title;
        capture.createdAt = models.clock->now();
        capture.updatedAt = models.clock->now();
        models.captureStore->document.captures.push_back(capture);
    }

    // Signs in through the model, as the form would.
    void signIn(const QString& email, const QString& password)
    {
        runTask(model->signIn(email, password));
    }

    // Follows a mailed link: the callback URL reaches the running model.
    void follow(const AccountBackend::Mail& mail)
    {
        runTask(model->handleExternalURL(*Url::parse(mail.link)));
    }
};

inline void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->clear();
    // QTest types ASCII only; other text arrives as an input method would
    // commit it.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(field, text);
    else
        field->insert(text);
}

// Clicks like a user: a disabled button ignores it.
inline void press(QAbstractButton* button)
{
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

template <typename Predicate>
void waitFor(Predicate done, const char* what)
{
    EXPECT_TRUE(QTest::qWaitFor(done, 10000)) << what;
}

inline QString textOf(const QLabel* label)
{
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace tt::test
