/*
 * Checks the two steps that lead from a line of Claude Code's JSON stream to a task's progress.
 * Parsing turns a line into an event or into nothing, and a run result then yields its progress
 * from its error flag, subtype and closing text. Each step has its own table of cases, and both
 * tables build their results with the same helper.
 */
#include "core/agents/claude_code_stream_event.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {
// Subtype and text have the same type, so swapping them would still compile; the order here is
// subtype first.
ClaudeCodeRunResult run(bool isError, std::optional<QString> subtype, std::optional<QString> text)
{
    return ClaudeCodeRunResult{isError, std::move(subtype), std::move(text)};
}
const QString success = QStringLiteral("success");
} // namespace

TEST(ClaudeCodeStreamEvent, ParsesLines)
{
    struct Case {
        const char* line;
        std::optional<ClaudeCodeStreamEvent> expected;
    };
    // Without is_error the subtype decides: "success" means no error, while another subtype or
    // none means an error. An explicit boolean wins even against the subtype, so error_x with
    // false parses as no error. A field of the wrong type, such as a result of 7, drops the whole
    // line, and "Result" is not accepted for "result".
    const Case cases[] = {
        {"not json", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"({"subtype":"init","session_id":"s"})", std::nullopt},
        {R"({"type":"system","subtype":"init","session_id":"abc"})", ClaudeCodeStreamEvent::initialized(QStringLiteral("abc"))},
        {R"({"type":"system","subtype":"init"})", std::nullopt},
        {R"({"type":"system","subtype":"init","session_id":null})", std::nullopt},
        {R"({"type":"system","subtype":"other","session_id":"abc"})", std::nullopt},
        {R"({"type":"system","subtype":"init","session_id":5})", std::nullopt},
        {R"({"type":"result","subtype":"success","result":"done"})",
         ClaudeCodeStreamEvent::result(run(false, success, QStringLiteral("done")))},
        {R"({"type":"result","subtype":"error_max_turns"})",
         ClaudeCodeStreamEvent::result(run(true, QStringLiteral("error_max_turns"), std::nullopt))},
        {R"({"type":"result"})", ClaudeCodeStreamEvent::result(run(true, std::nullopt, std::nullopt))},
        {R"({"type":"result","subtype":"success","is_error":true})",
         ClaudeCodeStreamEvent::result(run(true, success, std::nullopt))},
        {R"({"type":"result","subtype":"error_x","is_error":false})",
         ClaudeCodeStreamEvent::result(run(false, QStringLiteral("error_x"), std::nullopt))},
        {R"({"type":"result","subtype":"success","is_error":"no"})", std::nullopt},
        {R"({"type":"result","subtype":"success","result":7})", std::nullopt},
        {R"({"type":"assistant","session_id":"abc"})", std::nullopt},
        {R"({"type":"Result","subtype":"success"})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClaudeCodeStreamEvent::parse(QByteArray(c.line)), c.expected) << c.line;
}

TEST(ClaudeCodeStreamEvent, ResultProgress)
{
    // The line feed after the marker is deliberate: the marker still counts as the end of the
    // text.
    const QString completed = QStringLiteral("All done.\n<!-- TACKTROVE_TASK_STATUS: COMPLETED -->\n");
    struct Case {
        ClaudeCodeRunResult result;
        TaskProgress expected;
    };
    // The marker is consulted only when the error flag is off and the subtype is "success";
    // otherwise even a COMPLETED text gives failed. A missing marker, one in lower case or one
    // followed by more words gives waiting.
    const Case cases[] = {
        {run(true, success, completed), TaskProgress::failed},
        {run(false, std::nullopt, completed), TaskProgress::failed},
        {run(false, QStringLiteral("error_x"), completed), TaskProgress::failed},
        {run(false, success, std::nullopt), TaskProgress::waiting},
        {run(false, success, QStringLiteral("no marker")), TaskProgress::waiting},
        {run(false, success, completed), TaskProgress::completed},
        {run(false, success, QStringLiteral("x <!-- TACKTROVE_TASK_STATUS: WAITING -->")), TaskProgress::waiting},
        {run(false, success, QStringLiteral("x <!-- TACKTROVE_TASK_STATUS: FAILED -->")), TaskProgress::failed},
        {run(false, success, QStringLiteral("<!-- TACKTROVE_TASK_STATUS: COMPLETED --> later")), TaskProgress::waiting},
        {run(false, success, QStringLiteral("<!-- tacktrove_task_status: completed -->")), TaskProgress::waiting},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result.progress(), c.expected) << c.result.text.value_or(QStringLiteral("<none>")).toStdString();
}
