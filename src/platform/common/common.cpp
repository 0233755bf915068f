// The parts of the platform layer that do not depend on the system.
#include "platform/common/common.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace plat {

namespace {

// Taken while the library is being loaded, before any export can run.
const std::string g_loadedFrom = common::LoadedModulePath();
// Guards only the test path: g_loadedFrom is fixed once loading finishes, so it is read without
// the lock.
std::mutex g_modulePathMutex;
std::string g_modulePathForTests;

// Test shift of the monotonic clocks; relaxed atomics suffice because only the value is shared,
// not other data.
std::atomic<int64_t> g_monotonicOffsetMs{0};
std::atomic<bool> g_sleepsMoveTheClock{false};

}  // namespace

// An empty test path falls back to the loaded path, which is how SetModulePathForTests("")
// restores it.
std::string ModulePath() {
    std::lock_guard<std::mutex> lock(g_modulePathMutex);
    return g_modulePathForTests.empty() ? g_loadedFrom : g_modulePathForTests;
}

void SetModulePathForTests(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_modulePathMutex);
    g_modulePathForTests = path;
}

const char* FileRefusalText(FileRefusal refusal) {
    switch (refusal) {
    case FileRefusal::SymbolicLink: return "a symbolic link";
    case FileRefusal::OtherOwner: return "owned by another user";
    case FileRefusal::NotRegular: return "not a regular file";
    case FileRefusal::HardLinked: return "linked under another name";
    case FileRefusal::None: break;
    }
    // None, and any value outside the enum, give the empty text.
    return "";
}

void common::SayRefusedOnce(const std::string& path, FileRefusal refusal) {
    // The exchange lets just the first caller on any thread print; later refusals, even of other
    // paths, stay silent.
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    std::fprintf(stderr, "GlanboxMsgHandle: %s refused: %s\n", path.c_str(), FileRefusalText(refusal));
}

int64_t common::MonotonicOffsetMilliseconds() {
    return g_monotonicOffsetMs.load(std::memory_order_relaxed);
}

void SetMonotonicOffsetMilliseconds(int64_t offset) {
    g_monotonicOffsetMs.store(offset, std::memory_order_relaxed);
}

void SetSleepsMoveTheClock(bool moved) {
    g_sleepsMoveTheClock.store(moved, std::memory_order_relaxed);
}

// Adds ms to the offset the tests set, so the monotonic clock advances as if the sleep had
// happened; false leaves the caller to sleep for real.
bool common::SleepMovedTheClock(unsigned int ms) {
    if (!g_sleepsMoveTheClock.load(std::memory_order_relaxed)) return false;
    g_monotonicOffsetMs.fetch_add(ms, std::memory_order_relaxed);
    return true;
}

}  // namespace plat
