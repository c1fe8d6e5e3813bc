// The form of the byte-driven state tables (the local ANSI interpreter, the key decoder): each
// state has its rows {first byte, last byte, action, next state}, tried in order, the last one
// catching every byte; they are expanded once into a lookup of 256 cells per state, so a byte's
// step is one load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

template <typename Action, typename State>
struct StateRow {
    uint8_t First;
    uint8_t Last;
    Action Act;
    State Next;
};

template <typename Action, typename State>
struct StateCell {
    Action Act;
    State Next;
};

template <typename Action, typename State>
using StateLookup = std::array<StateCell<Action, State>, 256>;

template <typename Action, typename State, size_t N>
constexpr StateLookup<Action, State> ExpandRows(const StateRow<Action, State> (&rows)[N]) {
    StateLookup<Action, State> lookup{};
    for (int b = 0; b < 256; ++b) {
        for (const StateRow<Action, State>& row : rows) {
            if (b >= row.First && b <= row.Last) {
                lookup[b] = {row.Act, row.Next};
                break;
            }
        }
    }
    return lookup;
}
