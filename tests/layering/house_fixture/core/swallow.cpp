// Three failures end here unsaid (one only silences the compiler about its
// error); the others are said, passed on, asked about, or named as quiet on
// purpose.
int swallow()
{
    try {
        run();
    } catch (const std::exception&) {
        return 0;
    }
    try {
        run();
    } catch (...) {
        fellBack = true;
        if (ready) {
            restart();
        }
    }
    try {
        run();
    } catch (const ParseError& error) {
        return error.position();
    }
    try {
        run();
    } catch (...) {
        logHandledFailure(servicesLog(), "run");
    }
    try {
        run();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        run();
    } catch (const std::exception&) {
        throw RunError::failed();
    }
    try {
        run();
    } catch (...) {
        // Quiet on purpose: the caller reads the zero as "nothing yet".
        return 0;
    }
    return 1;
}

bool tryRun()
{
    try {
        run();
    } catch (const std::exception& e) {
        (void)e;
        return false;
    }
    return true;
}

bool isRetryable(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const RunError&) {
        return true;
    } catch (...) {
        return false;
    }
}
