#include "platform/x11/x11_hot_key_grabber.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tt {

namespace {

Q_LOGGING_CATEGORY(hotKeyLog, "com.orlin.app.hotkey")

// Apple virtual key codes of the keys a shortcut can use, with their X key
// symbols (letters as their lower-case symbols, which is what the server's
// keymap lists).
constexpr std::array<std::pair<quint32, KeySym>, 78> kKeyTable{{
    {0, XK_a},          {1, XK_s},           {2, XK_d},          {3, XK_f},         {4, XK_h},
    {5, XK_g},          {6, XK_z},           {7, XK_x},          {8, XK_c},         {9, XK_v},
    {11, XK_b},         {12, XK_q},          {13, XK_w},         {14, XK_e},        {15, XK_r},
    {16, XK_y},         {17, XK_t},          {18, XK_1},         {19, XK_2},        {20, XK_3},
    {21, XK_4},         {22, XK_6},          {23, XK_5},         {24, XK_equal},    {25, XK_9},
    {26, XK_7},         {27, XK_minus},      {28, XK_8},         {29, XK_0},        {30, XK_bracketright},
    {31, XK_o},         {32, XK_u},          {33, XK_bracketleft}, {34, XK_i},      {35, XK_p},
    {36, XK_Return},    {37, XK_l},          {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash},  {43, XK_comma},     {44, XK_slash},    {45, XK_n},
    {46, XK_m},         {47, XK_period},     {48, XK_Tab},       {49, XK_space},    {50, XK_grave},
    {51, XK_BackSpace}, {53, XK_Escape},     {96, XK_F5},        {97, XK_F6},       {98, XK_F7},
    {99, XK_F3},        {100, XK_F8},        {101, XK_F9},       {103, XK_F11},     {105, XK_F13},
    {107, XK_F14},      {109, XK_F10},       {111, XK_F12},      {113, XK_F15},     {114, XK_Help},
    {115, XK_Home},     {116, XK_Prior},     {117, XK_Delete},   {118, XK_F4},      {119, XK_End},
    {120, XK_F2},       {121, XK_Next},      {122, XK_F1},       {123, XK_Left},    {124, XK_Right},
    {125, XK_Down},     {126, XK_Up},        {76, XK_KP_Enter},
}};

// Xlib reports request errors through one process-wide handler; grabs
// install this one for the length of a round trip and put the old one back.
int gLastErrorCode = 0;

int recordError(Display*, XErrorEvent* event)
{
    gLastErrorCode = event->error_code;
    return 0;
}

class ErrorCapture {
public:
    explicit ErrorCapture(Display* display) : display_(display)
    {
        XSync(display_, False);
        gLastErrorCode = 0;
        previous_ = XSetErrorHandler(recordError);
    }
    ~ErrorCapture() { XSetErrorHandler(previous_); }
    // Waits until the server has answered every request sent so far.
    int errorCode()
    {
        XSync(display_, False);
        return gLastErrorCode;
    }

private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

unsigned int numLockMask(Display* display)
{
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (numLock == 0)
        return 0;
    unsigned int mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == numLock)
                mask = 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

} // namespace

struct X11HotKeyGrabber::Private {
    // A combination the user holds. Its key is 0 while the keyboard has
    // no key for it (a keymap without it, a virtual keyboard typing): the
    // combination is kept, and grabbed again at the next mapping change.
    struct Grab {
        GlobalShortcut combination;
        KeyCode key = 0;
        std::vector<unsigned int> modifiers; // the combination with the lock-key variants
    };
    Display* display = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<Grab> grabs;
    bool held = false;

    int xkbEventBase = -1;

    void ungrab(const Grab& grab)
    {
        if (grab.key == 0)
            return;
        ErrorCapture capture(display);
        const Window root = DefaultRootWindow(display);
        for (unsigned int variant : grab.modifiers)
            XUngrabKey(display, grab.key, variant, root);
        capture.errorCode();
    }

    // Grabs the combination's key as the keyboard maps it now.
    std::pair<HotKeyGrabResult, Grab> place(const GlobalShortcut& shortcut)
    {
        const KeySym sym = X11HotKeyGrabber::keySymForKeyCode(shortcut.keyCode);
        const KeyCode key = sym == 0 ? 0 : XKeysymToKeycode(display, sym);
        if (key == 0)
            return {HotKeyGrabResult::unsupportedKey, {}};

        // Command is Control here and Option is Alt; Control, which a Mac keeps
        // apart from Command, becomes the Super key (Qt maps them the same way).
        unsigned int modifiers = 0;
        if (shortcut.command)
            modifiers |= ControlMask;
        if (shortcut.control)
            modifiers |= Mod4Mask;
        if (shortcut.option)
            modifiers |= Mod1Mask;
        if (shortcut.shift)
            modifiers |= ShiftMask;

        const unsigned int numLock = numLockMask(display);
        std::vector<unsigned int> variants{modifiers, modifiers | LockMask};
        if (numLock != 0 && (modifiers & numLock) == 0) {
            variants.push_back(modifiers | numLock);
            variants.push_back(modifiers | numLock | LockMask);
        }

        const Window root = DefaultRootWindow(display);
        ErrorCapture capture(display);
        for (unsigned int variant : variants)
            XGrabKey(display, key, variant, root, True, GrabModeAsync, GrabModeAsync);
        const int error = capture.errorCode();
        if (error != 0) {
            // Give back the variants that did succeed; ungrabbing one that
            // another client holds leaves that grab alone.
            for (unsigned int variant : variants)
                XUngrabKey(display, key, variant, root);
            capture.errorCode();
            return {error == BadAccess ? HotKeyGrabResult::inUse : HotKeyGrabResult::unsupportedKey, {}};
        }
        return {HotKeyGrabResult::grabbed, Grab{shortcut, key, std::move(variants)}};
    }

    // Another layout, a keyboard plugged in or a virtual keyboard may put
    // the shortcut's key, or NumLock, on other key codes: every grab is
    // made again from the new mapping.
    void renew()
    {
        std::vector<Grab> renewed;
        for (const Grab& grab : grabs) {
            ungrab(grab);
            auto [result, placed] = place(grab.combination);
            if (result == HotKeyGrabResult::grabbed) {
                if (grab.key == 0)
                    qCInfo(hotKeyLog) << "The shortcut" << grab.combination.displayName()
                                      << "is grabbed again: the keyboard has its key back";
                renewed.push_back(std::move(placed));
            } else {
                if (grab.key != 0)
                    qCWarning(hotKeyLog) << "The shortcut" << grab.combination.displayName()
                                         << "could not be grabbed again after the keyboard mapping changed; it is "
                                            "tried again at the next change";
                renewed.push_back(Grab{grab.combination, 0, {}});
            }
        }
        grabs = std::move(renewed);
        held = false;
    }
};

std::unique_ptr<X11HotKeyGrabber> X11HotKeyGrabber::open()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    auto d = std::make_unique<Private>();
    d->display = display;
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &d->xkbEventBase, &errorBase, &major, &minor)) {
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    } else {
        d->xkbEventBase = -1;
    }
    return std::unique_ptr<X11HotKeyGrabber>(new X11HotKeyGrabber(std::move(d)));
}

X11HotKeyGrabber::X11HotKeyGrabber(std::unique_ptr<Private> d) : d_(std::move(d))
{
    // Holding the keys down should not count as more presses: with detectable
    // auto-repeat the server sends repeats as presses without releases.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d_->display, True, &supported);
    d_->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d_->display), QSocketNotifier::Read);
    QObject::connect(d_->notifier.get(), &QSocketNotifier::activated, d_->notifier.get(), [this] { readEvents(); });
}

X11HotKeyGrabber::~X11HotKeyGrabber()
{
    for (const auto& grab : d_->grabs)
        d_->ungrab(grab);
    d_->grabs.clear();
    d_->notifier.reset();
    XCloseDisplay(d_->display);
}

quint32 X11HotKeyGrabber::keySymForKeyCode(quint32 keyCode)
{
    for (const auto& [code, sym] : kKeyTable) {
        if (code == keyCode)
            return quint32(sym);
    }
    return 0;
}

HotKeyGrabResult X11HotKeyGrabber::grab(const GlobalShortcut& shortcut)
{
    for (const auto& held : d_->grabs) {
        if (held.combination.isSameCombination(shortcut))
            return HotKeyGrabResult::grabbed;
    }
    auto [result, placed] = d_->place(shortcut);
    readEvents();
    if (result == HotKeyGrabResult::grabbed) {
        d_->grabs.push_back(std::move(placed));
    } else if (result == HotKeyGrabResult::unsupportedKey && keySymForKeyCode(shortcut.keyCode) != 0) {
        // A known key the keyboard lacks for now: under XWayland the keymap
        // is the last keyboard's (a typing tool's may hold a few keys
        // only). The combination is held and grabbed at the next mapping
        // change that brings the key.
        qCInfo(hotKeyLog) << "The keyboard has no key for" << shortcut.displayName()
                          << "at the moment; it is grabbed when the keyboard mapping brings it";
        d_->grabs.push_back(Private::Grab{shortcut, 0, {}});
        return HotKeyGrabResult::grabbed;
    }
    return result;
}

void X11HotKeyGrabber::release(const GlobalShortcut& shortcut)
{
    for (auto it = d_->grabs.begin(); it != d_->grabs.end(); ++it) {
        if (it->combination.isSameCombination(shortcut)) {
            d_->ungrab(*it);
            d_->grabs.erase(it);
            break;
        }
    }
    if (d_->grabs.empty())
        d_->held = false;
}

void X11HotKeyGrabber::readEvents()
{
    // Xlib may already have queued events while waiting for a reply, so the
    // queue is emptied whether or not the socket has new data.
    while (XPending(d_->display) > 0) {
        XEvent event;
        XNextEvent(d_->display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request != MappingPointer)
                d_->renew();
            continue;
        }
        if (d_->xkbEventBase >= 0 && event.type == d_->xkbEventBase + XkbEventCode) {
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (xkb.any.xkb_type == XkbMapNotify || xkb.any.xkb_type == XkbNewKeyboardNotify) {
                XkbRefreshKeyboardMapping(&reinterpret_cast<XkbMapNotifyEvent&>(event));
                d_->renew();
            }
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease)
            continue;
        const bool grabbed = std::any_of(d_->grabs.begin(), d_->grabs.end(), [&event](const Private::Grab& grab) {
            return grab.key != 0 && event.xkey.keycode == grab.key;
        });
        if (!grabbed)
            continue;
        if (event.type == KeyPress) {
            if (d_->held)
                continue;
            d_->held = true;
            reportPress();
        } else if (event.type == KeyRelease) {
            d_->held = false;
        }
    }
}

} // namespace tt
