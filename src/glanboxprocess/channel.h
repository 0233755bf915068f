// The contract between the library and the report program: object names,
// the region size and the command texts. Both sides include this header.
#pragma once

#include <cstddef>

namespace channel {

// Plain names; the platform layer makes them per user.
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

inline constexpr const char kInitPrefix[] = "init;";
inline constexpr const char kReportPrefix[] = "report;";
inline constexpr const char kExitCommand[] = "exit";
inline constexpr char kFieldSeparator = ';';

// The report program signals the heart event at this pace while alive; the
// library counts it dead after 60 s without one.
inline constexpr int kHeartbeatIntervalMs = 20000;

}  // namespace channel
