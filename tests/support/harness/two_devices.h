#pragma once

// Two computers of one user, each a real program on a desktop of its own
// (display, session bus, keyring, home): its windows driven with the mouse
// and keyboard, its controls found on the accessibility bus, its account
// store read as the next start of the program would read it. Shared by the
// two-computer test and benchmark.

#include "core/models/account_store_document.h"
#include "support/harness/program_harness.h"
#include "support/harness/private_desktop.h"
#include "support/harness/x_probe.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace tt::test {

inline const QString kEditTitle = QStringLiteral("Edit Task");

// One computer: its desktop, its home and the program on it.
struct Device {
    explicit Device(QString name);

    QString name;
    PrivateDesktop desktop;
    std::unique_ptr<XProbe> probe = std::make_unique<XProbe>(desktop.display());
    // Added to the program's environment at its start.
    QProcessEnvironment extra;
    std::unique_ptr<ProgramUnderTest> program;

    QString dataFolder() const { return desktop.dataHome(); }
    bool start();
    void stop();
    std::string log() const;

    // The signed-in account's stored document, as the next start of the
    // program reads it (the main file and its journal), or the main file
    // alone, as another version of the program reads it.
    std::optional<AccountStoreDocument> store(bool mainFileOnly = false) const;
    std::optional<LocalRecordEnvelope> record(const QString& title, bool mainFileOnly = false) const;
    std::size_t pendingChanges() const;

    // Where a control of the program is shown, found by its accessible name.
    // A role ("text", "push button") tells apart controls of one name.
    std::optional<QRect> control(const QString& accessibleName, const QString& role = {}) const;
    // The finder that control() runs, for a look made while doing other
    // things: a process started with these arguments in desktop.environment().
    QStringList finderArguments(const QString& accessibleName, const QString& role = {}) const;
    // What such a finder printed: where the control is shown.
    static std::optional<QRect> shownAt(const QByteArray& finderOutput);
    // The program's whole accessible tree, as text.
    QString dump() const;
    bool shows(const QString& accessibleName) const { return control(accessibleName).has_value(); }
    bool isChecked(const QString& accessibleName, const QString& role) const;
    // A text field: whether it has the keyboard focus, and what it holds.
    struct Field {
        bool focused = false;
        QString text;
    };
    std::optional<Field> field(const QString& accessibleName, const QString& role = QStringLiteral("text")) const;
    // Clicks the control once it stands still.
    bool click(const QString& accessibleName, const QString& role = {});
    bool activate(const QString& title, std::chrono::seconds timeout = std::chrono::seconds(60));
    bool gone(const QString& title, std::chrono::seconds timeout = std::chrono::seconds(20));
    bool pressAll(std::initializer_list<const char*> keys);

    // The account made in the profile window the first start shows.
    bool makeAccount(const QString& email, const QString& password);
    // Signing in to an existing account in that window.
    bool signIn(const QString& email, const QString& password);
    // The tour a first start shows is put away, and the library is in
    // front, showing done tasks too.
    bool library();
    // The footer's sync indicator, as it reads.
    bool footerReads(const QString& text) const { return shows(text); }
    QString backendPath() const;
    // Where the first computer's backend is, for a second computer to use
    // (the variables a person sets), from its backend.json.
    bool pointAt(const Device& owner);
};

// Prints how long a change took to reach the other program, and whether it did.
// The time runs from `since` when given (started as the change was made),
// otherwise from now.
bool arrives(const char* change, const Device& from, const Device& to, const std::function<bool()>& arrived,
             std::chrono::seconds timeout = std::chrono::seconds(30), const QElapsedTimer* since = nullptr);

// Opens the task's sheet from its row, makes the change, saves. Says which
// step failed (with a picture of the desktop kept), or nothing.
std::string editTask(Device& device, const QString& title, const std::function<bool()>& change);
// Replaces the text of a field of the open window.
bool typeInto(Device& device, const QString& field, const QString& text);
// Ticks the row's done cell in the library.
bool tick(Device& device, const QString& title, bool done);
bool isDone(const Device& device, const QString& title);
// The row's done cell reads as the record is: "Mark … incomplete" once done.
bool rowShowsDone(const Device& device, const QString& title, bool done);

} // namespace tt::test
