// The hot-search card's rows of the card contract table (cardrows.h), with the
// texts and helpers they are built from: the family's suite and the fault
// sweep (tests/faults) both run them.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace hotsearchrows {

using cardkit::CardContract;
using cardkit::CardHost;
using cardkit::CommonBody;
using cardkit::HostBuffer;
using cardkit::WithoutTimeStamp;

// The request path the test cloud answers for QryRTHotSearch; kRealTimeTarget is that path with
// the nsp_svc query and the ver parameter that the cloud must see as the whole target.
constexpr char kRealTimePath[] = "/glanbox/channel/news/queryCardList.do";
constexpr char kRealTimeTarget[] =
    "/glanbox/channel/news/queryCardList.do?nsp_svc=velmar.glanbox.channel.news.v2.getCardList&ver=11.11.6.308";
// The QryHotSearch counterpart of the pair above; the row below matches the received target
// exactly, so a change to the service name or version breaks the row.
constexpr char kTopWordsPath[] = "/glanbox/channel/hotsearch/topwords.do";
constexpr char kTopWordsTarget[] =
    "/glanbox/channel/hotsearch/topwords.do?nsp_svc=velmar.glanbox.channel.v2.topwords&ver=11.11.6.308";

// Passed to CommonBody as its third argument for the real-time row only; QryHotSearch passes an
// empty text, so only this row's expected body carries these members, with the tab and newline
// layout spelled out character by character.
constexpr char kRealTimeMembers[] =
    "\t\"userGrant\":\t\"111\",\n"
    "\t\"refreshTimes\":\t\"1\",\n"
    "\t\"data\":\t{\n"
    "\t\t\"cpType\":\t\"news\",\n"
    "\t\t\"style\":\t{\n"
    "\t\t\t\"template\":\t[\"102\"],\n"
    "\t\t\t\"pageSize\":\t14,\n"
    "\t\t\t\"pages\":\t2,\n"
    "\t\t\t\"refresh\":\t\"001\",\n"
    "\t\t\t\"cachedCount\":\t20\n"
    "\t\t},\n"
    "\t\t\"disableTopNews\":\t\"1\",\n"
    "\t\t\"flowId\":\t\"1650\",\n"
    "\t\t\"recommendFlag\":\t\"0\"\n"
    "\t}";

using Query = bool(const GLANBOX_WCHAR*, char*, unsigned int);

// The export is looked up by name through host.Get on every call, and the buffer size goes in as
// unsigned; the result is whatever the export returns.
inline bool Call(const CardHost& host, const char* name, const GLANBOX_WCHAR* text, char* out, unsigned int size) {
    return host.Get<Query>(name)(text, out, size);
}

// The two exports as rows of the card contract table (cardrows.h). Both
// dump the answer at Debug level as the masking lays it out.
inline std::vector<CardContract> HotSearchRows(const std::string& base) {
    // Each row's call sends the text "not sent", since the exports leave the text out of the
    // request body, which TextArgumentIsNotSent checks. The log texts differ between the rows: the
    // real-time unreachable line has a space before "response>>" and the other has none, and rows
    // match these lines exactly.
    return {
        {.name = "QryRTHotSearch",
         .call = [](const CardHost& h, HostBuffer& out) {
             // The whole HostBuffer is offered, so the row's buffer size decides whether the
             // answer fits.
             return Call(h, "QryRTHotSearch", u"not sent", out.data(), out.size());
         },
         .path = kRealTimePath,
         .target = kRealTimeTarget,
         .body = CommonBody("1", "3", kRealTimeMembers),
         .logLines = {"[Info]: qry real-time hotsearch, url = " + base + kRealTimeTarget,
                      "[Info]: qry hot search req:", "[Info]: [qry hot search]response>>: success"},
         .unreachableLines = {"[Info]: [qry real-time hot search] response>>: 7"},
         .answerTexts = {"[qry hot search]response>>: success"},
         .everyLevelTexts = {"[Debug]: [qry hot search]response<<", "\t\"resultCode\":\t\"0\","}},
        {.name = "QryHotSearch",
         .call = [](const CardHost& h, HostBuffer& out) {
             return Call(h, "QryHotSearch", u"not sent", out.data(), out.size());
         },
         .path = kTopWordsPath,
         .target = kTopWordsTarget,
         .body = CommonBody("82", "3", ""),
         .logLines = {"[Info]: [Qry Hot Search] url = " + base + kTopWordsTarget, "[Info]: qry hot search req:",
                      "[Info]: [qry hot search]response>>: success"},
         .unreachableLines = {"[Info]: [qry hot search]response>>: 7"},
         .answerTexts = {"[qry hot search]response>>: success"},
         .everyLevelTexts = {"[Debug]: [qry hot search]response<<", "\t\"resultCode\":\t\"0\","}},
    };
}

}  // namespace hotsearchrows
