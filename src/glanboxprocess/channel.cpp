/*
 * Opens, closes and unlinks the five named objects of one channel, each named by its plain name, a
 * dot and the channel id. Open takes the four events in table order and then the shared region,
 * and stops at the first failure. Close releases the objects and clears the pointers, and
 * RemoveNames unlinks the names.
 */
#include "glanboxprocess/channel.h"

namespace glanbox {

namespace channel {

namespace {

// For example, id "abc" gives "GlanboxDataEvent.abc".
std::string ObjectName(const char* name, const std::string& id) {
    return std::string(name) + "." + id;
}

}  // namespace

OpenFailure Open(Objects& objects, const std::string& id, plat::ObjectOpen how) {
    struct Slot {
        plat::NamedEvent** event;
        const char* name;
        OpenFailure failure;
    };
    const Slot events[] = {
        {&objects.write, kWriteEventName, OpenFailure::WriteEvent},
        {&objects.init, kInitEventName, OpenFailure::InitEvent},
        {&objects.heart, kHeartEventName, OpenFailure::HeartEvent},
        {&objects.data, kDataEventName, OpenFailure::DataEvent},
    };
    for (const Slot& slot : events) {
        *slot.event = plat::EventOpen(ObjectName(slot.name, id), how);
        // Events opened before the failing one stay open for Close to release.
        if (*slot.event == nullptr) return slot.failure;
    }
    // The region is mapped at kMappedSize, so the control block after the command area is mapped
    // too.
    objects.region = plat::SharedRegionOpen(ObjectName(kSharedMemoryName, id), kMappedSize, how);
    return objects.region == nullptr ? OpenFailure::Region : OpenFailure::None;
}

void Close(Objects& objects) {
    plat::SharedRegionClose(objects.region);
    for (plat::NamedEvent* event : {objects.write, objects.init, objects.heart, objects.data})
        plat::EventClose(event);
    // Resets every pointer to null, so the objects read as closed afterwards.
    objects = Objects{};
}

void RemoveNames(const std::string& id) {
    for (const char* name :
         {kSharedMemoryName, kWriteEventName, kInitEventName, kHeartEventName, kDataEventName})
        plat::ChannelNameRemove(ObjectName(name, id));
}

}  // namespace channel

}  // namespace glanbox
