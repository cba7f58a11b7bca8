#pragma once

// Fair places per user, as both loopback servers share them out: when a
// server is full and another connection comes, which open connection gives
// its place. Each server says which of its connections may give way at all
// and how strong each one's claim is; the choice between users and between
// one user's connections is made here.

#include "core/base/giving_way.h"

#include <QtGlobal>

#include <optional>
#include <sys/types.h>
#include <vector>

namespace tt::http {

// A connection that may give up its place. Of one user's, the lowest rank
// gives way first, and among equals the lowest age (the one that has waited
// longest).
template <typename Key>
struct PlaceHolder {
    Key key;
    uid_t peer = uid_t(-1);
    int rank = 0;
    quint64 age = 0;
};

// The connection of `peer` with the least claim to its place; nothing when
// none of its connections may give way.
template <typename Key>
std::optional<Key> leastClaimOf(uid_t peer, const std::vector<PlaceHolder<Key>>& holders)
{
    const PlaceHolder<Key>* chosen = nullptr;
    for (const PlaceHolder<Key>& holder : holders) {
        if (holder.peer != peer) {
            continue;
        }
        if (chosen == nullptr || holder.rank < chosen->rank || (holder.rank == chosen->rank && holder.age < chosen->age)) {
            chosen = &holder;
        }
    }
    return chosen ? std::optional<Key>(chosen->key) : std::nullopt;
}

// The connection to close so that `newcomer` may have a place: taken from
// the user whose connections hold the most places (the newcomer counted with
// its own). A flood from one user then turns over that user's places only,
// however young its connections are, and another user's client that is slow
// to send keeps its place.
template <typename Key>
std::optional<Key> placeFor(uid_t newcomer, const std::vector<PlaceHolder<Key>>& holders)
{
    std::vector<uid_t> peers;
    peers.reserve(holders.size());
    for (const PlaceHolder<Key>& holder : holders) {
        peers.push_back(holder.peer);
    }
    for (const uid_t peer : loopback::givingWayOrder(newcomer, peers)) {
        if (const auto key = leastClaimOf(peer, holders)) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace tt::http
