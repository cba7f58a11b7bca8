#pragma once

#include <QString>
#include <QVariant>

namespace tt {

// The user's small preferences and associations, kept under fixed key names.
// A value that was never set reads as an invalid QVariant. Main thread only.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

protected:
    UserDefaults() = default;
    UserDefaults(const UserDefaults&) = default;
    UserDefaults& operator=(const UserDefaults&) = default;
};

} // namespace tt
