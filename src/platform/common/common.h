// Pieces of the platform layer that both systems share; the system folders
// provide what this header asks of them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace plat::common {

// The file this library's code was loaded from, as the loader names it;
// empty when the code is linked into the executable. Provided by the
// system folder; called once, while the library is being loaded.
std::string LoadedModulePath();

// Says on the standard error stream, once per process, that path was
// refused: the refused file may be the log itself, which then cannot carry
// the news.
void SayRefusedOnce(const std::string& path, FileRefusal refusal);

// True when SleepMilliseconds is to move the clock instead of sleeping (see
// SetSleepsMoveTheClock); the clock has then been moved by ms.
bool SleepMovedTheClock(unsigned int ms);

// What tests have added to the monotonic clocks, which the system folders
// read from the system.
int64_t MonotonicOffsetMilliseconds();

// Draws from the random source that NewGuid makes before it gives up.
inline constexpr int kRandomTries = 8;

}  // namespace plat::common
