// The animation clock's process-wide state.
#pragma once
#include <cstdint>

extern int32_t g_keyIndex;
extern float g_keyFraction;
extern float g_lastStepTime;
