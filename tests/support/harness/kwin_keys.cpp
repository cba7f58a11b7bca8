// kwin_keys COMBINATION...
//
// Presses key combinations ("ctrl+alt+c", "ctrl+Return", "Escape") through
// KWin's fake-input protocol, as a keyboard of the compositor would: the
// compositor's own shortcuts see them, then the focused window. KWin lets
// a client use the protocol only when started with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. Exits 0 once KWin has taken every
// key, 1 when a name is unknown, 2 when KWin offers no fake input.
#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set by announced() during the first roundtrip in main(); still null afterwards if no suitable
// global was offered.
org_kde_kwin_fake_input* fakeInput = nullptr;

void announced(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    // Key events entered this protocol in version 4. An older global is passed over, since binding
    // above the advertised version is a protocol error.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

// Does nothing but has to exist: libwayland aborts when an event meets a null handler.
void removed(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener{announced, removed};

int keyCode(std::string name)
{
    static const std::map<std::string, int> named{
        {"ctrl", KEY_LEFTCTRL}, {"alt", KEY_LEFTALT},   {"shift", KEY_LEFTSHIFT}, {"super", KEY_LEFTMETA},
        {"Return", KEY_ENTER},  {"Escape", KEY_ESC},    {"Tab", KEY_TAB},         {"space", KEY_SPACE},
        {"comma", KEY_COMMA},   {"period", KEY_DOT},    {"End", KEY_END},         {"Home", KEY_HOME},
    };
    // Key codes follow the rows of the keyboard, not the alphabet, so a letter's code cannot be
    // computed from KEY_A. They name positions, and the compositor's layout decides which letter
    // comes out.
    static const int letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                  KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                  KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    if (const auto found = named.find(name); found != named.end())
        return found->second;
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return letters[name[0] - 'a'];
    // Names are case-sensitive; digits and capital letters end here too.
    return -1;
}

std::vector<int> combination(const std::string& text)
{
    std::vector<int> keys;
    size_t start = 0;
    // For "ctrl+alt+c" start runs 0, 5, 9 and yields "ctrl", "alt", "c". The <= lets a trailing
    // plus or an empty text produce an empty name, which is unknown and empties the result.
    while (start <= text.size()) {
        const size_t end = text.find('+', start);
        const int code = keyCode(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (code < 0)
            return {};
        keys.push_back(code);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return keys;
}

} // namespace

int main(int argc, char** argv)
{
    // The whole command line is parsed before connecting, so a bad name in a later combination
    // means no key is pressed.
    std::vector<std::vector<int>> presses;
    for (int i = 1; i < argc; ++i) {
        presses.push_back(combination(argv[i]));
        if (presses.back().empty()) {
            std::fprintf(stderr, "kwin_keys: unknown key in %s\n", argv[i]);
            return 1;
        }
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "kwin_keys: no Wayland display\n");
        return 2;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    // Globals are announced asynchronously; the roundtrip waits until announced() has seen them.
    wl_display_roundtrip(display);
    if (!fakeInput) {
        std::fprintf(stderr, "kwin_keys: the compositor offers no fake input (version 4)\n");
        return 2;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "TackTrove tests", "keys pressed by the tests");
    wl_display_roundtrip(display);
    const auto send = [&](int key, bool pressed) {
        org_kde_kwin_fake_input_keyboard_key(fakeInput, uint32_t(key), pressed ? 1 : 0);
        // Flushes the request and waits until the compositor has processed it, which is what lets
        // exit code 0 stand for keys taken.
        wl_display_roundtrip(display);
        // A user's fingers take their time; clients read keys in turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    // Keys go down in the order written and up in reverse, so modifiers enclose the main key:
    // ctrl, alt, c down, then c, alt, ctrl up. That is six events, at least 180 ms. Without the
    // releases the keys would stay held for the next combination.
    for (const auto& keys : presses) {
        for (const int key : keys)
            send(key, true);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            send(*key, false);
    }
    // Proxies are destroyed before the connection they belong to.
    org_kde_kwin_fake_input_destroy(fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
