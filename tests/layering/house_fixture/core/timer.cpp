// A class of this file's own may be made here: the module's maker.
class SystemBell final : public Bell {
};

Bell* makeBell()
{
    return new SystemBell();
}

struct Timer {
    SystemMonotonicClock clock;
    std::unique_ptr<UUIDProviding> uuids = std::make_unique<tt::SystemUUIDProvider>();
};

QDateTime startOf(Timer& timer)
{
    return dayOf(SystemDateProvider().now());
}
