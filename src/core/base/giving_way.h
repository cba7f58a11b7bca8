#pragma once

// Which user's connections give way when a loopback server is full and
// another connection comes. Header-only: the local backend, which links none
// of the core, uses it too.

#include <algorithm>
#include <map>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tt::loopback {

// The users to take a place from, in turn, when `newcomer` connects to a full
// server whose connections that may be cut short are held by `holders` (one
// entry a connection): the user holding the most places first, the newcomer
// counted with its own. A flood from one user so turns over that user's
// places only, and between equals the newcomer's own user gives way last.
inline std::vector<uid_t> givingWayOrder(uid_t newcomer, const std::vector<uid_t>& holders)
{
    std::map<uid_t, int> held{{newcomer, 1}};
    for (const uid_t peer : holders) {
        ++held[peer];
    }
    std::vector<std::pair<int, uid_t>> weighted;
    for (const auto& [peer, count] : held) {
        weighted.emplace_back(count * 2 - (peer == newcomer ? 1 : 0), peer);
    }
    std::stable_sort(weighted.begin(), weighted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<uid_t> order;
    order.reserve(weighted.size());
    for (const auto& [weight, peer] : weighted) {
        order.push_back(peer);
    }
    return order;
}

} // namespace tt::loopback
