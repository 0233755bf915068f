// The bound of the two parking stores (large answers of PostCurl_S and
// PostToGlanbox, agenda answers of QryAgendaLen): a host that never fetches
// what it parked must not make the library grow without end.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <utility>

#include "glanboxmsghandle.h"
#include "log/writelog.h"

namespace glanbox {

// Answers kept under their keys, oldest first. Holds at most maxEntries
// entries and maxBytes bytes of them (the header's limits unless a test asks
// for smaller ones); parking beyond either drops the oldest entries, one
// Error line each. An entry larger than maxBytes on its own is kept alone.
// Not locked: each store guards it with its own mutex.
template <typename Key, typename Value>
class Parking {
public:
    explicit Parking(const char* storeName, std::size_t maxEntries = GLANBOX_PARKED_ANSWERS_MAX,
                     std::size_t maxBytes = GLANBOX_PARKED_BYTES_MAX)
        : storeName_(storeName), maxEntries_(maxEntries), maxBytes_(maxBytes) {}

    // Parks value (bytes: its size) under key, replacing an entry of that key.
    void Park(const Key& key, Value value, std::size_t bytes) {
        Erase(key);
        order_.push_back(key);
        entries_.emplace(key, Entry{std::move(value), bytes, std::prev(order_.end())});
        bytes_ += bytes;
        while (entries_.size() > 1 && (entries_.size() > maxEntries_ || bytes_ > maxBytes_)) DropOldest();
    }

    // The value parked under key, or null.
    Value* Find(const Key& key) {
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : &found->second.value;
    }

    void Erase(const Key& key) {
        auto found = entries_.find(key);
        if (found == entries_.end()) return;
        bytes_ -= found->second.bytes;
        order_.erase(found->second.place);
        entries_.erase(found);
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    struct Entry {
        Value value;
        std::size_t bytes;
        typename std::list<Key>::iterator place;
    };

    void DropOldest() {
        const std::size_t dropped = entries_.at(order_.front()).bytes;
        Erase(order_.front());
        GLOG(LOG_ERROR, "%s parking full: dropped the oldest answer (%zu bytes), %zu kept", storeName_,
             dropped, entries_.size());
    }

    const char* storeName_;
    std::size_t maxEntries_;
    std::size_t maxBytes_;
    std::map<Key, Entry> entries_;
    std::list<Key> order_;  // keys, oldest first
    std::size_t bytes_ = 0;
};

}  // namespace glanbox
