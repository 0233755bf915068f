/*
 * Keeps parked UTF-16 answers under string keys in one process-wide store guarded by a single
 * mutex. Park measures the text before it locks. Take removes an entry only once its text fits the
 * caller's capacity.
 */
#include "glanboxmsghandle/outsizestore.h"

#include <system_error>

namespace glanbox {

namespace {

OutSizeStore g_outSizeStore;

size_t UnitsBeforeZero(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

OutSizeStore& GetOutSizeStore() {
    return g_outSizeStore;
}

void OutSizeStore::Park(const std::string& key, Text text) {
    // Bytes include the terminator, so "abc" gives (3+1)*2 = 8, and a null text gives 0.
    const size_t bytes = text ? (UnitsBeforeZero(text.get()) + 1) * sizeof(char16_t) : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.Park(key, std::move(text), bytes);
}

OutSizeStore::Taken OutSizeStore::Take(const std::string& key, long long capacity, Text& out) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        Text* found = entries_.Find(key);
        if (found == nullptr) return Taken::Absent;
        if (!*found) return Taken::NoText;
        // Capacity must cover the terminator too, so a 3-unit text needs a capacity of 4, and with
        // 3 it stays parked.
        if (static_cast<long long>(UnitsBeforeZero(found->get())) >= capacity)
            return Taken::TooSmall;
        out = std::move(*found);
        entries_.Erase(key);
        return Taken::Handed;
    } catch (const std::system_error&) {
        return Taken::LockFailed;
    }
}

}  // namespace glanbox
