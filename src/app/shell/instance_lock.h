#pragma once

#include <QString>

namespace tt::shell {

// The per-user single-instance lock: an advisory exclusive lock (flock) on
// "com.orlin.app.<uid>.lock" in the user's runtime folder, held for the life
// of the process and released by the system when the process ends. The file
// is created 0600, is never inherited by child processes and is left in place.
class InstanceLock {
public:
    enum class State {
        held,          // this process holds it
        heldElsewhere, // another process of this user holds it
        unavailable,   // the file could not be opened or locked
    };

    // $XDG_RUNTIME_DIR when it is the user's private folder, else the
    // private folder "tacktrove" (0700) in the user's cache folder; never
    // a folder other users can write to.
    static QString defaultPath();

    static InstanceLock acquire(const QString& path);
    // For a holder that does not answer: a fresh lock file is locked and put
    // in place of the old one, which its holder keeps to itself. Two starts
    // taking over at once end with one holder; the other gets heldElsewhere.
    static InstanceLock takeOver(const QString& path);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    State state() const { return state_; }
    bool isHeld() const { return state_ == State::held; }
    const QString& path() const { return path_; }
    // What went wrong when unavailable.
    const QString& failure() const { return failure_; }

private:
    InstanceLock(State state, QString path, int descriptor, QString failure = {});
    void release();

    State state_ = State::unavailable;
    QString path_;
    int descriptor_ = -1;
    QString failure_;
};

} // namespace tt::shell
