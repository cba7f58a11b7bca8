// Lambdas and co_await: one made inside the expression (a fault), one made
// first and then awaited, and a comment that names the fault.
#include "core/waits.h"

QCoro::Task<int> Waits::count(std::shared_ptr<Source> source)
{
    const int first = co_await QtConcurrent::run([source] { return source->count(); });
    // co_await QtConcurrent::run([source] { ... }) would destroy `source` twice.
    QFuture<int> second = QtConcurrent::run([source] { return source->count(); });
    const bool plain = co_await ready(values[0]) && first > 0;
    if (plain) {
        co_return first + co_await second;
    }
    co_return first;
}
