// The queue of report commands waiting for the report program: numbered as
// they enter, bounded by count and bytes, and without threads of its own.
// Its one mutex guards all of it and is held for no other lock (the log's
// included): the host's threads queue while the courier sends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace glanbox {

class ReportQueue {
public:
    ReportQueue(std::size_t maxEvents, std::size_t maxBytes, std::size_t maxCommandBytes)
        : maxEvents_(maxEvents), maxBytes_(maxBytes), maxCommandBytes_(maxCommandBytes) {}

    enum class Added { Queued, TooLong, Full };
    // Builds "report;<n>;<event>;<data>" with the next number (1, 2, ...,
    // and 1 again after INT32_MAX) and queues it. A number is spent only on
    // a queued command, and numbers increase in queue order.
    Added Add(const char* event, const char* data);

    // Moves what is queued into batch (emptied first). Taken commands count
    // against the bounds until Delivered or DropAll.
    void TakeAll(std::deque<std::string>& batch);
    // Puts what batch still holds back at the front, in order.
    void GiveBack(std::deque<std::string>& batch);
    // A taken command is durable: it no longer counts against the bounds.
    void Delivered(const std::string& command);
    // Drops every command, queued or taken; the number of queued ones.
    std::size_t DropAll();

    std::size_t Queued() const;
    // Commands not yet delivered, queued or taken, when the lock is free at
    // once: for a process end where a killed thread may still hold it.
    bool TryPending(std::size_t& pending) const;
    std::vector<std::string> Commands() const;

    // A wake-up for WaitForWork, remembered until seen.
    void Wake();
    // Waits until stop() holds, a wake-up came since the one last seen, or
    // -- unless onlyNewWake -- something is queued. stop() must turn true
    // only before a Wake(), or its change may go unseen.
    void WaitForWork(uint64_t& seenWakes, bool onlyNewWake, const std::function<bool()>& stop);

private:
    const std::size_t maxEvents_;
    const std::size_t maxBytes_;
    const std::size_t maxCommandBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    int32_t lastNumber_ = 0;
    uint64_t wakes_ = 0;
    // Commands not yet delivered, queued or taken, and their bytes.
    std::size_t pendingEvents_ = 0;
    std::size_t pendingBytes_ = 0;
};

}  // namespace glanbox
