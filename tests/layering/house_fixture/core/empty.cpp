// Calls run() and lets no exception from it reach the caller.
void empty()
{
    try {
        run();
    } catch (...) {}
}
