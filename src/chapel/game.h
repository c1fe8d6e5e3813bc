// The one way into the chapel game: the frame starts the hall and nothing else of it.
#pragma once

// The hall's loop over its menu and the scenes; returns when the player leaves the chapel.
void ChapelHall();
