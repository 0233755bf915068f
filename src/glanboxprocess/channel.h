// The contract between the library and the report program: object names,
// the region size, the command texts, and the one opening of the channel's
// objects. Both sides include this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace glanbox {

namespace channel {

// Plain names; each channel adds its id (plat::NewChannelId) to them.
//   write event  pulsed by the library after each command written
//   init event   set by the program once it is ready
//   heart event  set by the program at every heartbeat
//   data event   set by the program once it has taken a report or init
//                command, so that the library may write the next one
inline constexpr const char kSharedMemoryName[] = "glanbox_shared_memory";
inline constexpr const char kWriteEventName[] = "GlanboxWriteEvent";
inline constexpr const char kInitEventName[] = "GlanboxInitXaEvent";
inline constexpr const char kHeartEventName[] = "GlanboxInitHeartEvent";
inline constexpr const char kDataEventName[] = "GlanboxDataEvent";

// The region holds one command, zero-terminated unless it fills all of it.
inline constexpr std::size_t kRegionSize = 2048;

// Beside the command area, and mapped with it, a control block of 64-bit
// words that says what each side did, so that no signal is taken for
// another's:
//   command id    written by the library with each command it writes: the
//                 report number of a report, the launch token of the init
//                 command (kInitIdBase + the launch's count), 0 for "exit";
//   acknowledged  written by the program once the command with that id,
//                 and every command it took before, is durable in its
//                 journal, before it sets the data event;
//   program state written by the program before it sets the init event;
//   taken         written by the program once it has appended the report
//                 with that id to its journal, not yet durable, before it
//                 sets the data event: the library may write the next one;
//   sync request  written by the library with each pulse: 0 when the area
//                 holds a command, 1 when the pulse only asks the program
//                 to make what it took durable and to acknowledge the id
//                 beside it. Reports are taken one by one and made durable
//                 in groups, with one sync for the group (the init command
//                 is made durable on its own).
// A command stays in the region until its id is taken or acknowledged or
// its program is replaced, so the id read beside it is always its own.
inline constexpr std::size_t kControlOffset = kRegionSize;
inline constexpr std::size_t kMappedSize = kRegionSize + 64;
inline constexpr uint64_t kInitIdBase = uint64_t{1} << 32;  // above every report number
enum ControlWord {
    kCommandIdWord = 0,
    kAcknowledgedWord = 1,
    kProgramStateWord = 2,
    kTakenWord = 3,
    kSyncRequestWord = 4,
};
// The program's state: ready to take commands, or unable to open its journal
// (it takes none and ends).
inline constexpr uint64_t kProgramReady = 1;
inline constexpr uint64_t kProgramNoJournal = 2;

// A word of the control block of a mapped region.
inline std::atomic_ref<uint64_t> Control(unsigned char* region, ControlWord word) {
    return std::atomic_ref<uint64_t>(
        *reinterpret_cast<uint64_t*>(region + kControlOffset + sizeof(uint64_t) * word));
}

inline constexpr const char kInitPrefix[] = "init;";
inline constexpr const char kReportPrefix[] = "report;";
inline constexpr const char kExitCommand[] = "exit";
inline constexpr char kFieldSeparator = ';';

// The report program signals the heart event at this pace while alive; the
// library counts it hung after 60 s without one.
inline constexpr int kHeartbeatIntervalMs = 20000;

// The environment through which the library tells the program it launches
// which channel is its own and which process is its host.
inline constexpr const char kChannelVariable[] = "GLANBOX_REPORT_CHANNEL";
inline constexpr const char kHostVariable[] = "GLANBOX_REPORT_HOST";
// And the id of the launching library instance, random for each, which the
// program writes into every journal record: hosts sharing a log directory
// share the journal and number their events alike.
inline constexpr const char kInstanceVariable[] = "GLANBOX_REPORT_INSTANCE";

// The five objects of one channel.
struct Objects {
    plat::SharedRegion* region = nullptr;
    plat::NamedEvent* write = nullptr;
    plat::NamedEvent* init = nullptr;
    plat::NamedEvent* heart = nullptr;
    plat::NamedEvent* data = nullptr;
};

// Which object could not be opened, in the order of opening.
enum class OpenFailure { None, WriteEvent, InitEvent, HeartEvent, DataEvent, Region };

// Opens the objects of channel id: created anew by the library, found
// existing by the program. On failure the objects opened so far stay open
// (Close releases them).
OpenFailure Open(Objects& objects, const std::string& id, plat::ObjectOpen how);
// Closes what is open and clears the pointers.
void Close(Objects& objects);
// Removes the names of channel id; objects already open stay usable.
void RemoveNames(const std::string& id);

}  // namespace channel

}  // namespace glanbox
