// The animation clock's process-wide state. Model3DS::Animate steps it: a call
// whose time is more than 40 ms past g_lastStepTime adds 0.4 to g_keyFraction;
// a fraction of 1 or more moves to the next key, wrapping at the scene's endFrame.
// A time more than 2^31 ms behind g_lastStepTime is taken as the tick counter
// wrapping past 2^32 ms and steps at once.
#pragma once
#include <cstdint>

extern int32_t g_keyIndex;
extern float g_keyFraction;
extern float g_lastStepTime;
