// Shared by the tests of the hall, the ceremonies, the priest and the way out: the scene
// fixture with the player's 4,000 gold, and the screens of what was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scene_fixture.h"

namespace hall_test {

// The screens between form feeds (ClearScreen sends one); screen 0 is what came before the
// first clear.
inline std::vector<std::string> Screens(const std::string& text) {
    std::vector<std::string> screens(1);
    for (char c : text) {
        if (c == '\f')
            screens.emplace_back();
        else
            screens.back() += c;
    }
    return screens;
}

inline bool SameRecord(const HostRecord& a, const HostRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Gawain with 4,000 gold: neither poor nor rich at the door.
struct SceneTest : SceneFixture {
    int32_t PlayerGold() const override { return 4000; }
};

}  // namespace hall_test
