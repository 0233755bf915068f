// The lines of DataReport's refusals, paced: each kind's line is logged at
// most once per kRefusalLogIntervalSeconds on the monotonic clock, followed
// by " (<n> refused)", the calls of that kind since its last line, this one
// included. Its mutex is a leaf (see glanboxprocess.h).
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

namespace glanbox {

inline constexpr int64_t kRefusalLogIntervalSeconds = 60;

class RefusalLog {
public:
    // Why DataReport refused a call.
    enum Kind { kParamError, kEmptyEvent, kEnded, kTooLong, kQueueFull, kNoChannel, kNoJournal, kKinds };
    // Counts the refusal, and logs line as an Error when its kind's
    // interval allows.
    void Log(Kind kind, const std::string& line);
    // Refusals of every kind so far, logged or not.
    uint64_t Total() const { return total_; }

private:
    struct Pace {
        int64_t lastLogged = INT64_MIN;  // monotonic seconds
        uint64_t quiet = 0;              // refused since the last line
    };
    std::mutex mutex_;  // guards paces_
    Pace paces_[kKinds];
    std::atomic<uint64_t> total_{0};
};

}  // namespace glanbox
