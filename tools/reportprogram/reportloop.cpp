#include "reportprogram/reportloop.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "glanboxprocess/channel.h"
#include "platform/platform.h"
#include "reportprogram/journal.h"

namespace {

// How often a program with nothing to do checks that its channel still
// belongs to a library; one left behind by a replaced channel ends.
constexpr int kOrphanCheckMs = 2000;

struct Channel {
    plat::SharedRegion* region = nullptr;
    plat::NamedEvent* write = nullptr;
    plat::NamedEvent* init = nullptr;
    plat::NamedEvent* heart = nullptr;
    plat::NamedEvent* data = nullptr;

    bool Open() {
        region = plat::SharedRegionOpen(channel::kSharedMemoryName, channel::kRegionSize);
        write = plat::EventOpen(channel::kWriteEventName);
        init = plat::EventOpen(channel::kInitEventName);
        heart = plat::EventOpen(channel::kHeartEventName);
        data = plat::EventOpen(channel::kDataEventName);
        return region && write && init && heart && data;
    }
    ~Channel() {
        plat::SharedRegionClose(region);
        for (plat::NamedEvent* event : {write, init, heart, data}) plat::EventClose(event);
    }
};

// Signals the heart event at once and then at every interval until stopped.
class Heartbeat {
public:
    explicit Heartbeat(plat::NamedEvent* heart) : thread_([this, heart] { Beat(heart); }) {}
    ~Heartbeat() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Beat(plat::NamedEvent* heart) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            plat::EventSet(heart);
            wake_.wait_for(lock, std::chrono::milliseconds(channel::kHeartbeatIntervalMs),
                           [this] { return stop_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

class Journal {
public:
    Journal() {
        std::string directory = plat::LogDirectory();
        MakeDirectories(directory);
        stream_ = plat::OpenPrivateAppend(directory + journal::kFileName);
        if (stream_ == nullptr) std::fprintf(stderr, "GlanboxDataReport: no journal in %s\n", directory.c_str());
    }
    ~Journal() {
        if (stream_ != nullptr) std::fclose(stream_);
    }
    // Written through to the file before the caller acknowledges.
    void Append(const std::string& command) {
        if (stream_ == nullptr) return;
        std::string record = journal::EncodeRecord(command);
        std::fwrite(record.data(), 1, record.size(), stream_);
        std::fflush(stream_);
    }

private:
    static void MakeDirectories(const std::string& directory) {
        // Either separator: the Windows log directory is written with '\\'.
        for (size_t slash = directory.find_first_of("/\\", 1); slash != std::string::npos;
             slash = directory.find_first_of("/\\", slash + 1)) {
            std::string prefix = directory.substr(0, slash);
            if (!plat::IsDirectory(prefix)) plat::MakeDirectory(prefix);
        }
    }

    std::FILE* stream_ = nullptr;
};

enum class Command { Empty, Init, Report, Exit, Unknown };

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

Command Classify(const std::string& text) {
    if (text.empty()) return Command::Empty;
    if (text == channel::kExitCommand) return Command::Exit;
    if (StartsWith(text, channel::kInitPrefix)) return Command::Init;
    if (StartsWith(text, channel::kReportPrefix)) return Command::Report;
    return Command::Unknown;
}

// The command in the region: up to the first zero byte, or all of it when a
// command fills the region.
std::string ReadCommand(plat::SharedRegion* region) {
    const char* bytes = reinterpret_cast<const char*>(plat::SharedRegionData(region));
    return std::string(bytes, strnlen(bytes, plat::SharedRegionSize(region)));
}

}  // namespace

int RunReportProgram(const ReportProgramOptions& options) {
    Channel channel;
    if (!channel.Open()) {
        std::fprintf(stderr, "GlanboxDataReport: the report channel cannot be opened\n");
        return 1;
    }
    Journal journal;
    // Taken before announcing readiness: a pulse that comes while this
    // program is still busy with the previous command is not missed.
    uint32_t seen = plat::EventSignalCount(channel.write);
    Heartbeat heartbeat(channel.heart);
    plat::EventSet(channel.init);
    for (;;) {
        plat::WaitResult woken = plat::EventWaitSince(channel.write, seen, kOrphanCheckMs);
        if (woken == plat::WaitResult::Failed) return 1;
        if (woken == plat::WaitResult::TimedOut) {
            if (plat::SharedRegionOrphaned(channel.region)) return 0;
            continue;
        }
        std::string command = ReadCommand(channel.region);
        journal.Append(command);
        switch (Classify(command)) {
        case Command::Report:
        case Command::Init:  // taken, so the next command may follow; a repeated one changes nothing
            if (options.acknowledge) plat::EventSet(channel.data);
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
