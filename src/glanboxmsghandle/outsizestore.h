// Answers of PostCurl_S too large for the host's first buffer, parked under
// a one-time key until GetOutSizeResponse hands them over.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/parking.h"

namespace glanbox {

class OutSizeStore {
public:
    using Text = std::unique_ptr<char16_t[]>;  // zero-terminated UTF-16

    // Parks text under key (replacing an entry of the same key); the oldest
    // answers give way beyond the header's limits.
    // Throws std::system_error when the mutex cannot be taken.
    void Park(const std::string& key, Text text);

    enum class Taken { Absent, NoText, TooSmall, Handed, LockFailed };
    // Looks the key up and, when its text has fewer than capacity units,
    // removes the entry and moves the text to out. A text that does not fit
    // stays parked (TooSmall), so the host can ask again with more room.
    Taken Take(const std::string& key, long long capacity, Text& out);

private:
    std::mutex mutex_;
    Parking<std::string, Text> entries_{"[GetOutSizeResponse]"};
};

// The process-wide store, created empty at load and destroyed at unload.
OutSizeStore& GetOutSizeStore();

}  // namespace glanbox
