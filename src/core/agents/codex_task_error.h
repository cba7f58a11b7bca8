#pragma once

#include "core/base/error.h"

#include <QString>

namespace tt {

// The errors of a Codex hand-off, each with its fixed text.
class CodexTaskError : public Error {
public:
    enum class Case { workspaceUnavailable, protocolFailure, appNotInstalled, couldNotStart, cancelled };

    static CodexTaskError workspaceUnavailable(QString path) { return {Case::workspaceUnavailable, std::move(path)}; }
    static CodexTaskError protocolFailure(QString message) { return {Case::protocolFailure, std::move(message)}; }
    static CodexTaskError appNotInstalled() { return {Case::appNotInstalled, {}}; }
    static CodexTaskError couldNotStart() { return {Case::couldNotStart, {}}; }
    // The user withdrew the hand-off before the agent had it.
    static CodexTaskError cancelled() { return {Case::cancelled, {}}; }

    Case kind() const { return case_; }
    // The path of workspaceUnavailable or the server's message of protocolFailure.
    const QString& detail() const { return detail_; }

    QString errorDescription() const override;

    friend bool operator==(const CodexTaskError& a, const CodexTaskError& b)
    {
        return a.case_ == b.case_ && a.detail_ == b.detail_;
    }

private:
    CodexTaskError(Case c, QString detail) : case_(c), detail_(std::move(detail)) {}

    Case case_;
    QString detail_;
};

// A message that could not be written to the app server's input; carries the
// platform's description of the failure.
class CodexChannelError : public Error {
public:
    explicit CodexChannelError(QString description) : description_(std::move(description)) {}
    QString errorDescription() const override { return description_; }

private:
    QString description_;
};

} // namespace tt
