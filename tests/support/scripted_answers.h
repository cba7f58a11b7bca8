#pragma once

#include <QString>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <variant>

namespace tt::test {

// The answers a fake gives to one operation: a queue of values or errors,
// taken one per call, and an optional standing answer once the queue is empty.
template <typename T>
class ScriptedAnswers {
public:
    void push(T value) { queue_.emplace_back(std::move(value)); }
    template <typename E>
    void pushError(E error) { queue_.emplace_back(std::make_exception_ptr(std::move(error))); }

    void always(T value) { standing_.emplace(std::move(value)); }
    template <typename E>
    void alwaysFail(E error) { standing_.emplace(std::make_exception_ptr(std::move(error))); }

    bool hasAnswer() const { return !queue_.empty() || standing_.has_value(); }
    std::size_t queued() const { return queue_.size(); }

    // The next answer: returns the value or throws the error. `what` names the
    // operation when nothing was scripted.
    T next(const char* what)
    {
        Answer answer = take(what);
        if (auto* error = std::get_if<std::exception_ptr>(&answer)) {
            std::rethrow_exception(*error);
        }
        return std::get<T>(std::move(answer));
    }

private:
    using Answer = std::variant<T, std::exception_ptr>;

    Answer take(const char* what)
    {
        if (!queue_.empty()) {
            Answer answer = std::move(queue_.front());
            queue_.pop_front();
            return answer;
        }
        if (standing_) {
            return *standing_;
        }
        throw std::logic_error(std::string("no answer scripted for ") + what);
    }

    std::deque<Answer> queue_;
    std::optional<Answer> standing_;
};

// Operations without a value succeed unless an error is queued or standing.
template <>
class ScriptedAnswers<void> {
public:
    template <typename E>
    void pushError(E error) { queue_.emplace_back(std::make_exception_ptr(std::move(error))); }
    // A success queued ahead of later errors.
    void pushSuccess() { queue_.emplace_back(nullptr); }
    template <typename E>
    void alwaysFail(E error) { standing_ = std::make_exception_ptr(std::move(error)); }
    void alwaysSucceed() { standing_ = nullptr; }

    std::size_t queued() const { return queue_.size(); }

    void next(const char* = nullptr)
    {
        std::exception_ptr error = standing_;
        if (!queue_.empty()) {
            error = queue_.front();
            queue_.pop_front();
        }
        if (error) {
            std::rethrow_exception(error);
        }
    }

private:
    std::deque<std::exception_ptr> queue_;
    std::exception_ptr standing_;
};

} // namespace tt::test
