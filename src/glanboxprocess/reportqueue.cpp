/*
 * Host threads call Add to number and queue a report command, then wake a waiter; the sender waits
 * in WaitForWork, moves the whole queue out with TakeAll, reports each durable command to
 * Delivered and returns unsent ones with GiveBack. pendingEvents_ and pendingBytes_ count a
 * command from Add until Delivered or DropAll. The one mutex guards every member.
 */
#include "glanboxprocess/reportqueue.h"

#include <climits>
#include <iterator>

#include "glanboxprocess/channel.h"

namespace glanbox {

namespace {

std::string ReportCommand(int32_t number, const char* event, const char* data) {
    std::string command = channel::kReportPrefix;
    command += std::to_string(number);
    command += channel::kFieldSeparator;
    command += event;
    command += channel::kFieldSeparator;
    command += data != nullptr ? data : "";
    return command;
}

}  // namespace

ReportQueue::Added ReportQueue::Add(const char* event, const char* data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The number wraps from INT32_MAX to 1 rather than overflowing, so 0 is never used;
        // lastNumber_ keeps it only once the command is queued.
        const int32_t number = lastNumber_ == INT32_MAX ? 1 : lastNumber_ + 1;
        std::string command = ReportCommand(number, event, data);
        const std::size_t size = command.size();
        if (size > maxCommandBytes_) return Added::TooLong;
        // Both bounds count taken but undelivered commands: with maxBytes_ 100 and 90 pending, a
        // 20-byte command is Full even while queue_ is empty.
        if (pendingEvents_ >= maxEvents_ || pendingBytes_ + size > maxBytes_) return Added::Full;
        queue_.push_back(std::move(command));
        ++pendingEvents_;
        pendingBytes_ += size;
        ++wakes_;
        lastNumber_ = number;
    }
    wake_.notify_one();
    return Added::Queued;
}

void ReportQueue::TakeAll(std::deque<std::string>& batch) {
    batch.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
}

void ReportQueue::GiveBack(std::deque<std::string>& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Inserting at the front keeps returned commands, and their lower numbers, ahead of those
    // added since the take.
    queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    batch.clear();
}

void ReportQueue::Delivered(const std::string& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    --pendingEvents_;
    pendingBytes_ -= command.size();
}

std::size_t ReportQueue::DropAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t queued = queue_.size();
    queue_.clear();
    pendingEvents_ = 0;
    pendingBytes_ = 0;
    return queued;
}

std::size_t ReportQueue::Queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

bool ReportQueue::TryPending(std::size_t& pending) const {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    pending = pendingEvents_;
    return true;
}

std::vector<std::string> ReportQueue::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::string>(queue_.begin(), queue_.end());
}

void ReportQueue::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
    }
    wake_.notify_all();
}

void ReportQueue::WaitForWork(uint64_t& seenWakes, bool onlyNewWake, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return stop() || wakes_ != seenWakes || (!onlyNewWake && !queue_.empty()); });
    // Recording wakes_ here makes each wake-up count once for this waiter.
    seenWakes = wakes_;
}

}  // namespace glanbox
