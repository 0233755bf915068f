#include "reportprogram/reportloop.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "glanboxprocess/channel.h"
#include "log/writelog.h"
#include "platform/platform.h"
#include "reportprogram/command.h"
#include "reportprogram/journal.h"
#include "reportprogram/journalfile.h"

using namespace glanbox;
using reportcommand::Classify;
using reportcommand::Command;

namespace {

// How often a program with nothing to do checks that its host still runs.
constexpr int kHostCheckMs = 1000;
// Tests may ask for a faster heartbeat; never slower than the contract's.
constexpr const char kHeartbeatVariable[] = "GLANBOX_REPORT_HEARTBEAT_MS";
constexpr long kShortestHeartbeatMs = 10;

int HeartbeatIntervalMs() {
    const char* text = std::getenv(kHeartbeatVariable);
    long ms = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    if (ms < kShortestHeartbeatMs || ms > channel::kHeartbeatIntervalMs) return channel::kHeartbeatIntervalMs;
    return static_cast<int>(ms);
}

// The channel the library created for this program, held for its lifetime.
class Channel {
public:
    ~Channel() { channel::Close(objects_); }
    // The names go once the objects are held: no one else is to open them,
    // and none is left behind whatever becomes of the host.
    bool Open(const char* id) {
        if (id == nullptr || *id == '\0' ||
            channel::Open(objects_, id, plat::ObjectOpen::Existing) != channel::OpenFailure::None)
            return false;
        channel::RemoveNames(id);
        return true;
    }
    const channel::Objects& Objects() const { return objects_; }

private:
    channel::Objects objects_;
};

// The host that launched this program; the program ends with it.
class Host {
public:
    ~Host() { plat::CloseProcessHandle(handle_); }
    bool Watch(const char* pidText) {
        long pid = pidText != nullptr ? std::strtol(pidText, nullptr, 10) : 0;
        return plat::OpenProcessHandle(pid, handle_);
    }
    bool Alive() const { return plat::ProcessAlive(handle_); }

private:
    plat::ProcessHandle handle_;
};

// Signals the heart event at once and then at every interval until stopped.
class Heartbeat {
public:
    Heartbeat(plat::NamedEvent* heart, int intervalMs)
        : thread_([this, heart, intervalMs] { Beat(heart, intervalMs); }) {}
    ~Heartbeat() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Beat(plat::NamedEvent* heart, int intervalMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            plat::EventSet(heart);
            wake_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stop_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Every command is journaled, durably, before it is acknowledged, so a
// program without its journal must not take any: it says so and ends.
class Journal {
public:
    // host: the launching library instance's id, written into every record.
    bool Open(const char* host) {
        if (host == nullptr || !file_.SetHost(host))
            GLOG(LOG_ERROR, "GlanboxDataReport: no valid host id, records name no host");
        std::string directory = plat::LogDirectory();
        MakeDirectoryChain(directory);
        std::string path = directory + journal::kFileName;
        plat::FileRefusal refusal = plat::FileRefusal::None;
        bool opened = file_.Open(path, &refusal);
        if (refusal != plat::FileRefusal::None)
            GLOG(LOG_ERROR, "GlanboxDataReport journal %s refused: %s", path.c_str(),
                 plat::FileRefusalText(refusal));
        else if (!opened)
            GLOG(LOG_ERROR, "GlanboxDataReport journal %s cannot be opened", path.c_str());
        else if (file_.CutAtOpen() > 0)
            GLOG(LOG_ERROR, "GlanboxDataReport journal %s: torn record of %llu bytes cut", path.c_str(),
                 static_cast<unsigned long long>(file_.CutAtOpen()));
        return opened;
    }
    // Appended whole; durable only once Sync says so.
    bool Append(const std::string& command) { return file_.Append(command, false); }
    // Everything appended made durable; false when it could not be.
    bool Sync() { return file_.Sync(); }

private:
    journal::JournalFile file_;
};

// Says what this program did with the command of that id: took it into the
// journal, or made it (and all taken before it) durable. The word first,
// then the data event.
void Acknowledge(const channel::Objects& objects, channel::ControlWord word, uint64_t commandId) {
    channel::Control(plat::SharedRegionData(objects.region), word).store(commandId, std::memory_order_release);
    plat::EventSet(objects.data);
}

uint64_t ControlWord(const channel::Objects& objects, channel::ControlWord word) {
    return channel::Control(plat::SharedRegionData(objects.region), word).load(std::memory_order_acquire);
}

void AnnounceState(const channel::Objects& objects, uint64_t state) {
    channel::Control(plat::SharedRegionData(objects.region), channel::kProgramStateWord)
        .store(state, std::memory_order_release);
    plat::EventSet(objects.init);
}

}  // namespace

int RunReportProgram(const ReportProgramOptions& options) {
    Channel channel;
    if (!channel.Open(std::getenv(channel::kChannelVariable))) {
        GLOG(LOG_ERROR, "GlanboxDataReport: the report channel cannot be opened");
        return 1;
    }
    Host host;
    if (!host.Watch(std::getenv(channel::kHostVariable))) return 0;  // no host to serve
    const channel::Objects& objects = channel.Objects();
    Journal journal;
    if (!journal.Open(std::getenv(channel::kInstanceVariable))) {
        // The library then refuses events instead of queueing them for a
        // program that could keep none.
        AnnounceState(objects, channel::kProgramNoJournal);
        return 1;
    }
    // Taken before announcing readiness: a pulse that comes while this
    // program is still busy with the previous command is not missed.
    uint32_t seen = plat::EventSignalCount(objects.write);
    bool appended = false;
    Heartbeat heartbeat(objects.heart, HeartbeatIntervalMs());
    AnnounceState(objects, channel::kProgramReady);
    for (;;) {
        plat::WaitResult woken = plat::EventWaitSince(objects.write, seen, kHostCheckMs);
        if (woken == plat::WaitResult::Failed) return 1;
        if (woken == plat::WaitResult::TimedOut) {
            if (!host.Alive()) return journal.Sync() ? 0 : 1;
            continue;
        }
        if (options.readDelayMs > 0) plat::SleepMilliseconds(options.readDelayMs);
        const uint64_t commandId = ControlWord(objects, channel::kCommandIdWord);
        // A pulse without a command ends a group of reports: one sync for
        // all, then the acknowledgement of the last.
        if (ControlWord(objects, channel::kSyncRequestWord) != 0) {
            if (options.groupSyncDelayMs > 0) plat::SleepMilliseconds(options.groupSyncDelayMs);
            if (journal.Sync() && options.acknowledge) Acknowledge(objects, channel::kAcknowledgedWord, commandId);
            continue;
        }
        std::string command = reportcommand::CommandText(plat::SharedRegionData(objects.region), channel::kRegionSize);
        if (options.firstAppendDelayMs > 0 && !appended) plat::SleepMilliseconds(options.firstAppendDelayMs);
        appended = true;
        // A command that could not be journaled is not acknowledged: the
        // library sends it again.
        if (!journal.Append(command)) continue;
        const Command kind = Classify(command);
        // A report waits for the group's sync; every other command is made
        // durable at once.
        if (kind != Command::Report && !journal.Sync()) continue;
        switch (kind) {
        case Command::Report:
            if (options.acknowledge) Acknowledge(objects, channel::kTakenWord, commandId);
            break;
        case Command::Init:  // taken, so the next command may follow; a repeated one changes nothing
            if (options.acknowledgeInit) Acknowledge(objects, channel::kAcknowledgedWord, commandId);
            break;
        case Command::Exit:
            if (options.endOnExit) return 0;
            break;
        case Command::Empty:    // a pulse over an empty region
        case Command::Unknown:  // journaled, not acknowledged
            break;
        }
    }
}
