// Shared by the garden, herb and icon tests: the scene fixture with the player's 1,000 gold.
#pragma once

#include "scene_fixture.h"

namespace garden_test {

using SceneTest = SceneFixture;

}  // namespace garden_test
