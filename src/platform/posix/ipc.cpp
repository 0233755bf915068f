// The report channel's named shared memory and named events on POSIX.
//
// Both live in POSIX shared-memory objects, private to the user. An event is one
// 32-bit word: bit 0 is the signalled state, the other bits count sets and
// pulses. Waiters sleep on the word with a shared futex, so no lock is ever
// held across processes and a peer that dies cannot leave anyone stuck.
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <new>

namespace plat {

struct SharedRegion {
    unsigned char* data = nullptr;
    std::size_t size = 0;
};

struct NamedEvent {
    uint32_t* word = nullptr;
};

namespace {

constexpr uint32_t kSignalled = 1u;
constexpr uint32_t kCountStep = 2u;
constexpr std::size_t kEventObjectSize = 64;

std::string Scoped(const std::string& name) {
    return "/" + name;
}

// An object we may use holds no access for others and is ours: one of
// another user could be read or signalled by them.
bool Private(int fd, std::size_t size, ObjectOpen how) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return false;
    if (how == ObjectOpen::Create)
        return fchmod(fd, 0600) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    return (st.st_mode & 0777) == 0600 && static_cast<std::size_t>(st.st_size) >= size;
}

// The object's memory, allocated now: a sparse object on a full /dev/shm
// (space or inodes) would raise SIGBUS at the first touch of the mapping,
// in whichever process touched it. Reserving what an existing object
// already holds changes nothing.
bool Reserve(int fd, std::size_t size) {
    int result;
    do result = posix_fallocate(fd, 0, static_cast<off_t>(size));
    while (result == EINTR);
    return result == 0;
}

// The one opening of every channel object: the name, created new or found
// existing, checked, and size bytes of it mapped. Null on failure.
void* OpenAndMap(const std::string& name, std::size_t size, ObjectOpen how, Fault fault) {
    if (FaultDue(fault)) return nullptr;
    int flags = O_RDWR | O_CLOEXEC | (how == ObjectOpen::Create ? O_CREAT | O_EXCL : 0);
    int fd = shm_open(Scoped(name).c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    void* address = MAP_FAILED;
    if (Private(fd, size, how) && Reserve(fd, size)) address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (address != MAP_FAILED) return address;
    if (how == ObjectOpen::Create) shm_unlink(Scoped(name).c_str());
    return nullptr;
}

std::atomic_ref<uint32_t> Word(NamedEvent* event) {
    return std::atomic_ref<uint32_t>(*event->word);
}

long Futex(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

void WakeAll(NamedEvent* event) {
    Futex(event->word, FUTEX_WAKE, INT_MAX, nullptr);
}

// Adds one to the signal count and sets or clears the signalled bit.
void Signal(NamedEvent* event, bool leaveSignalled) {
    std::atomic_ref<uint32_t> word = Word(event);
    uint32_t old = word.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = ((old & ~kSignalled) + kCountStep) | (leaveSignalled ? kSignalled : 0u);
    } while (!word.compare_exchange_weak(old, next, std::memory_order_acq_rel,
                                         std::memory_order_relaxed));
    WakeAll(event);
}

struct timespec MonotonicNow() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Time left until deadline; false once it has passed.
bool Remaining(const struct timespec& deadline, struct timespec& left) {
    struct timespec now = MonotonicNow();
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        left.tv_sec -= 1;
    }
    return left.tv_sec >= 0;
}

// Sleeps on the word until done(word) holds or the time is up.
template <typename Done>
WaitResult WaitOnWord(NamedEvent* event, int timeoutMs, Done done) {
    if (event == nullptr || event->word == nullptr) return WaitResult::Failed;
    struct timespec deadline = MonotonicNow();
    if (timeoutMs >= 0) {
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            deadline.tv_sec += 1;
        }
    }
    for (;;) {
        uint32_t seen = Word(event).load(std::memory_order_acquire);
        if (done(seen)) return WaitResult::Signalled;
        struct timespec left {};
        if (timeoutMs >= 0 && !Remaining(deadline, left)) return WaitResult::TimedOut;
        long rc = Futex(event->word, FUTEX_WAIT, seen, timeoutMs >= 0 ? &left : nullptr);
        if (rc != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT)
            return WaitResult::Failed;
    }
}

}  // namespace

std::string NewChannelId() {
    Guid random{};
    if (!NewGuid(random)) return std::string();
    char hex[33];
    std::snprintf(hex, sizeof hex, "%08x%04x%04x", random.data1, random.data2, random.data3);
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 16 + 2 * i, 3, "%02x", random.data4[i]);
    return std::to_string(geteuid()) + "." + hex;
}

void ChannelNameRemove(const std::string& name) {
    shm_unlink(Scoped(name).c_str());
}

SharedRegion* SharedRegionOpen(const std::string& name, std::size_t size, ObjectOpen how) {
    if (size == 0) return nullptr;
    void* address = OpenAndMap(name, size, how, Fault::RegionOpen);
    if (address == nullptr) return nullptr;
    SharedRegion* region = new (std::nothrow) SharedRegion;
    if (region == nullptr) {
        munmap(address, size);
        return nullptr;
    }
    region->data = static_cast<unsigned char*>(address);
    region->size = size;
    return region;
}

unsigned char* SharedRegionData(SharedRegion* region) {
    return region ? region->data : nullptr;
}

std::size_t SharedRegionSize(const SharedRegion* region) {
    return region ? region->size : 0;
}

void SharedRegionFlush(SharedRegion* region) {
    if (region != nullptr) msync(region->data, region->size, MS_SYNC);
}

void SharedRegionClose(SharedRegion* region) {
    if (region == nullptr) return;
    munmap(region->data, region->size);
    delete region;
}

NamedEvent* EventOpen(const std::string& name, ObjectOpen how) {
    void* address = OpenAndMap(name, kEventObjectSize, how, Fault::EventOpen);
    if (address == nullptr) return nullptr;
    NamedEvent* event = new (std::nothrow) NamedEvent;
    if (event == nullptr) {
        munmap(address, kEventObjectSize);
        return nullptr;
    }
    event->word = static_cast<uint32_t*>(address);
    return event;
}

bool EventSet(NamedEvent* event) {
    if (event == nullptr) return false;
    Signal(event, true);
    return true;
}

bool EventReset(NamedEvent* event) {
    if (event == nullptr) return false;
    Word(event).fetch_and(~kSignalled, std::memory_order_acq_rel);
    return true;
}

bool EventPulse(NamedEvent* event) {
    if (event == nullptr) return false;
    Signal(event, false);
    return true;
}

WaitResult EventWait(NamedEvent* event, int timeoutMs) {
    if (event == nullptr) return WaitResult::Failed;
    uint32_t start = Word(event).load(std::memory_order_acquire);
    uint32_t startCount = start & ~kSignalled;
    return WaitOnWord(event, timeoutMs, [startCount](uint32_t word) {
        return (word & kSignalled) != 0 || (word & ~kSignalled) != startCount;
    });
}

uint32_t EventSignalCount(NamedEvent* event) {
    if (event == nullptr) return 0;
    return Word(event).load(std::memory_order_acquire) >> 1;
}

WaitResult EventWaitSince(NamedEvent* event, uint32_t& seen, int timeoutMs) {
    const uint32_t before = seen;
    WaitResult result = WaitOnWord(event, timeoutMs, [before](uint32_t word) {
        return (word >> 1) != before;
    });
    if (result == WaitResult::Signalled) seen = EventSignalCount(event);
    return result;
}

void EventClose(NamedEvent* event) {
    if (event == nullptr) return;
    munmap(event->word, kEventObjectSize);
    delete event;
}

}  // namespace plat
