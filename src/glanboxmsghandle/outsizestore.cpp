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
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key] = std::move(text);
}

OutSizeStore::Taken OutSizeStore::Take(const std::string& key, long long capacity, Text& out) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = entries_.find(key);
        if (found == entries_.end()) return Taken::Absent;
        if (!found->second) return Taken::NoText;
        if (static_cast<long long>(UnitsBeforeZero(found->second.get())) >= capacity)
            return Taken::TooSmall;
        out = std::move(found->second);
        entries_.erase(found);
        return Taken::Handed;
    } catch (const std::system_error&) {
        return Taken::LockFailed;
    }
}

}  // namespace glanbox
