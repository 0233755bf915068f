// The agenda card's rows of the card contract table (cardrows.h), with the
// texts and helpers they are built from: the family's suite and the fault
// sweep (tests/faults) both run them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "guardedunits.h"
#include "testsupport.h"

namespace agendarows {

using cardkit::CardHost;
using cardkit::EnvelopeBody;
using cardkit::WithoutTimeStamp;
using testcloud::CloudRequest;
using testsupport::U16;

constexpr char kQryPath[] = "/glanbox/manage/calendar/queryAgendaDetail.do";
constexpr char kQryTarget[] =
    "/glanbox/manage/calendar/queryAgendaDetail.do?nsp_svc=velmar.glanbox.manage.v2.queryAgendaDetail&ver=11.11.6.308";
constexpr char kBindPath[] = "/glanbox/channel/manageAbilityAccount.do";
constexpr char kBindTarget[] =
    "/glanbox/channel/manageAbilityAccount.do?nsp_svc=velmar.glanbox.channel.v2.manageAbilityAccount&ver=11.11.6.308";
constexpr int kKeyBuffer = 67;

constexpr char kQryBodyTail[] =
    "\t\"timeZone\":\t\"GMT+08:00\",\n"
    "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n"
    "\t\"deviceType\":\t\"11\"\n"
    "}";
constexpr char kBindBodyTail[] =
    "\t\"timeZone\":\t\"GMT+08:00\",\n"
    "\t\"channelId\":\t\"14\",\n"
    "\t\"cmdId\":\t\"1\",\n"
    "\t\"cmdVer\":\t\"2.0\",\n"
    "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n"
    "\t\"deviceType\":\t\"11\",\n"
    "\t\"data\":\t{\n"
    "\t\t\"abilityId\":\t\"Cloud_calendar\",\n"
    "\t\t\"operateType\":\t\"1\",\n"
    "\t\t\"openId\":\t\"123456\"\n"
    "\t}\n"
    "}";

inline std::string Expected(const char* tail) {
    return EnvelopeBody(tail);
}

inline std::u16string BufferText(const std::vector<char>& buffer, size_t units) {
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), buffer.data(), units * 2);
    return text;
}

// True when every byte of buffer still holds fill.
inline bool Untouched(const std::vector<char>& buffer, char fill) {
    return std::string(buffer.begin(), buffer.end()) == std::string(buffer.size(), fill);
}

// The zero-terminated UTF-16 text at the start of buffer, as UTF-8.
inline std::string Utf8At(const std::vector<char>& buffer) {
    return testsupport::U8(reinterpret_cast<const char16_t*>(buffer.data()));
}

// The agenda exports as rows of the card contract table (cardrows.h). The
// query row fetches the parked answer with AgendaData under the key it got
// (a made-up key when the query failed, which then finds nothing parked).
inline std::vector<cardkit::CardContract> AgendaRows(const std::string& base) {
    return {
        {.name = "QryAgendaLen",
         .call = [](const CardHost& h, cardkit::HostBuffer& out) {
             cardkit::HostBuffer key(kKeyBuffer);
             const int length = h.Get<decltype(QryAgendaLen)>("QryAgendaLen")(u"agenda", key.data(), kKeyBuffer);
             std::u16string fetchKey = u"0123456789ABCDEF0123456789ABCDEF";
             if (length > 0) fetchKey = U16(key.Text());
             const int fetched = h.Get<decltype(AgendaData)>("AgendaData")(
                 reinterpret_cast<const GLANBOX_WCHAR*>(fetchKey.c_str()), out.data(), length > 0 ? length : 8);
             return length > 0 && static_cast<uint32_t>(length) <= out.size() && fetched == 0;
         },
         .path = kQryPath,
         .target = kQryTarget,
         .body = Expected(kQryBodyTail),
         .logLines = {"[Info]: qry agenda, url = " + base + kQryTarget, "[Info]: qry agenda req:"},
         .unreachableLines = {"[Info]: qry agenda response>>: 7", "[Info]: key not found , map size = 0"},
         .everyLevelTexts = {"\tu..Id:hidden"}},
        {.name = "BindAgenda",
         .call = [](const CardHost& h, cardkit::HostBuffer& out) {
             return h.Get<decltype(BindAgenda)>("BindAgenda")(u"x", out.data(), out.size());
         },
         .path = kBindPath,
         .target = kBindTarget,
         .body = Expected(kBindBodyTail),
         .logLines = {"[Info]: bind agenda, url = " + base + kBindTarget, "[Info]: bind agenda req:"},
         .unreachableLines = {"[Info]: bind agenda response>>: 7"},
         .everyLevelTexts = {"\tu..Id:hidden"}},
    };
}

}  // namespace agendarows
