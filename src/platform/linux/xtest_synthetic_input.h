#pragma once

#include "core/selection/platform_services.h"

typedef struct _XDisplay Display;

namespace tt::platform {

// Synthetic input through XTest on its own X connection. X has no way to
// address one process: keys go to the focused window, which is the source
// application's once the capture has brought it to the front. The copy
// modifier is Control. Terminals read Control-C as an interrupt for the
// program running in them, so the copy key is never sent to one.
bool isTerminalWindowClass(const QString& windowClass);

class XTestSyntheticInput final : public selection::SyntheticInput {
public:
    // Opens the display named by DISPLAY; without one every call fails.
    XTestSyntheticInput();
    ~XTestSyntheticInput() override;
    XTestSyntheticInput(const XTestSyntheticInput&) = delete;
    XTestSyntheticInput& operator=(const XTestSyntheticInput&) = delete;

    bool isAvailable() const { return display_ != nullptr; }

    bool postKey(qint32 processIdentifier, selection::SyntheticKey key, bool withCommandModifier) override;
    std::optional<QPointF> pointerLocation() const override;
    bool movePointer(QPointF point) override;
    bool rightClick(QPointF point) override;

private:
    Display* display_ = nullptr;
};

} // namespace tt::platform
