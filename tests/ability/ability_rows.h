// The ability and user-service exports' rows of the card contract table (cardrows.h), with the
// texts and helpers they are built from: the family's suite and the fault
// sweep (tests/faults) both run them.
#pragma once

#include <cstring>
#include <string>
#include <vector>
#include "abilitykit.h"
#include "cardhost.h"
#include "glanboxmsghandle.h"

namespace abilityrows {

using abilitykit::Array;
using abilitykit::Body;
using abilitykit::ChannelPath;
using abilitykit::ChannelTarget;
using abilitykit::Data;
using abilitykit::Element;
using abilitykit::Member;
using cardkit::CardContract;
using cardkit::CardHost;
using cardkit::HostBuffer;

// Answer the fake cloud gives the CheckInfoSwitch row; with "value" "0" that row counts a result
// of 0 as passing, and the answer's value line is expected among the logged lines.
constexpr char kSwitchOff[] = "{\"code\":\"0000000000\",\"value\":\"0\"}";
// Answer for the CheckQueryServiceParam row: its "value" text "on" is what the call must copy,
// with one terminator, into the caller's buffer.
constexpr char kParamAnswer[] = "{\"code\":\"0000000000\",\"value\":\"on\"}";

// Fills a fixed char field of the export's record types; N comes from the array type, so the bound
// always matches the field it writes.
template <size_t N>
inline void Put(char (&field)[N], const char* text) {
    // strncpy zero-fills whatever the text leaves of the field, so no byte of it keeps an old
    // value; a text of N bytes or more fills the field with no terminator at all.
    std::strncpy(field, text, N);
}

// The five ability exports: a failed post is an Error line, an answer is
// dumped; every level shows the account masked once, in the request log.
inline std::vector<CardContract> AbilityRows(const std::string&) {
    // Each row names an export, calls it through the host, and states the path, target and body
    // the fake cloud must receive and the lines the log must hold; the expectations all five share
    // are added by the loop below.
    std::vector<CardContract> rows = {
        {.name = "QueryKBXAbilityList",
         .call = [](const CardHost& h, HostBuffer& out) {
             // Get resolves the export by name with the type of its declaration; this export
             // reports success as the int 1, so the row compares its result with 1.
             return h.Get<decltype(QueryKBXAbilityList)>("QueryKBXAbilityList")(out.data(), out.size()) == 1;
         },
         .path = ChannelPath("queryAbilityList"),
         .target = ChannelTarget("queryAbilityList"),
         .body = Body("14", "1", "\t\"timeZone\":\t\"GMT+08:00\""),
         .logLines = {"[Info]: QueryKBXAbilityList", "[Info]: [QueryKBXAbilityList]start req>>",
                      "[Info]: [QueryKBXAbilityList]response>>: success"}},
        {.name = "QuerySMTCategories",
         .call = [](const CardHost& h, HostBuffer& out) {
             // Unlike the row above, this export's result is used as the row's outcome as it
             // stands, with no comparison.
             return h.Get<decltype(QuerySMTCategories)>("QuerySMTCategories")(out.data(), out.size());
         },
         .path = ChannelPath("querySMTCategories"),
         .target = ChannelTarget("querySMTCategories"),
         .body = Body("14", "70", Data({})),
         .logLines = {"[Info]: QuerySMTCategories", "[Info]: [QuerySMTCategories]start req>>",
                      "[Info]: [QuerySMTCategories]response<<"}},
        {.name = "GetSMTOperationalServices",
         .call = [](const CardHost& h, HostBuffer& out) {
             // Plate, category, limit 20 and start 40: both paging values lie in the kept ranges,
             // so the expected body's "pagination" holds both members, joined by a comma.
             return h.Get<decltype(GetSMTOperationalServices)>("GetSMTOperationalServices")(
                 "PLATE_7", "cat-9", 20, 40, out.data(), out.size());
         },
         .path = ChannelPath("getSMTOperationalServices"),
         .target = ChannelTarget("getSMTOperationalServices"),
         .body = Body("14", "72",
                      Data({Member(2, "plateId", "PLATE_7"), Member(2, "categoryId", "cat-9"),
                            "\t\t\"pagination\":\t{\n\t\t\t\"limit\":\t20,\n\t\t\t\"start\":\t40\n\t\t}"})),
         .logLines = {"[Info]: GetSMTOperationalServices", "[Info]: [GetSMTOperationalServices]start req>>",
                      "[Info]: [GetSMTOperationalServices]response<<"}},
        {.name = "QueryAbilitySettingDetail",
         .call = [](const CardHost& h, HostBuffer& out) {
             // Ability type 101 is one the detail export maps to "cardType" "1", as the expected
             // body below states.
             return h.Get<decltype(QueryAbilitySettingDetail)>("QueryAbilitySettingDetail")(
                        "ability.weather", 101, out.data(), static_cast<int>(out.size())) == 1;
         },
         .path = ChannelPath("queryAbilitySettingDetail"),
         .target = ChannelTarget("queryAbilitySettingDetail"),
         .body = Body("14", "36",
                      Member(1, "phoneType", "KTR_BX20") + ",\n" +
                          Data({Member(2, "abilityId", "ability.weather"), Member(2, "cardType", "1")})),
         .logLines = {"[Info]: QueryAbilitySettingDetail", "[Info]: [QueryAbilitySettingDetail]start req>>",
                      "[Info]: [QueryAbilitySettingDetail]response<<"}},
        {.name = "ManageAbilityAddAndCancel",
         .call = [](const CardHost& h, HostBuffer& out) {
             // Value-initialized, so the device type field is all zeros before Put writes "PC".
             SyncDeviceType sync[1] = {};
             Put(sync[0].deviceType, "PC");
             // Value-initialized records: every text field not written below stays empty and every
             // unset number stays 0, so no stray byte can reach the body.
             KbxAbilityInfo kbx{};
             Put(kbx.abilityId, "kbx.clock");
             // Operate 1 keeps the KBX element to id, operate and coordinate, matching the
             // expected "kbxAbilities" element.
             kbx.operate = 1;
             Put(kbx.coordinate, "1,2");
             NativeAbilityInfo native{};
             Put(native.abilityId, "native.note");
             // Operate 2 brings subType and taskId into the native element, beside the id, operate
             // and the one non-empty spec.
             native.operate = 2;
             Put(native.spec, "2x2");
             native.subType = 3;
             Put(native.taskId, "task-n");
             SmtAbilityInfo smt{};
             Put(smt.abilityId, "smt.taxi");
             smt.operate = 1;
             // A custom flag of exactly 1 adds "isSmtCustomService"; the SMT record lands in a
             // second "nativeAbilities" array, after the native one.
             smt.isSmtCustomService = 1;
             // One record of each kind, each passed with a count of 1; success is the int 1.
             return h.Get<decltype(ManageAbilityAddAndCancel)>("ManageAbilityAddAndCancel")(
                        sync, 1, &kbx, 1, &native, 1, &smt, 1, out.data(), static_cast<int>(out.size())) == 1;
         },
         .path = ChannelPath("manageAbility"),
         .target = ChannelTarget("manageAbility"),
         .body = Body("14", "1",
                      Member(1, "deviceIdType", "SN") + ",\n" +
                          Data({Array("syncDeviceTypes", {Element({{"deviceType", "PC"}})}),
                                Array("kbxAbilities", {Element({{"abilityId", "kbx.clock"}, {"operate", "1"},
                                                                {"coordinate", "1,2"}})}),
                                Array("nativeAbilities", {Element({{"abilityId", "native.note"}, {"operate", "2"},
                                                                   {"spec", "2x2"}, {"subType", "3"},
                                                                   {"taskId", "task-n"}})}),
                                Array("nativeAbilities", {Element({{"abilityId", "smt.taxi"}, {"operate", "1"},
                                                                   {"isSmtCustomService", "1"}})})})),
         .logLines = {"[Info]: ManageAbilityAddAndCancel", "[Info]: [ManageAbilityAddAndCancel]start req>>",
                      "[Info]: [ManageAbilityAddAndCancel]response<<"}},
    };
    // Adds what all five ability rows share: the Error line a failed post writes with result 7
    // (log spelling kept), the text that marks a dumped answer, and the masked account text
    // expected at every log level.
    for (CardContract& row : rows) {
        // Copied into a std::string so the concatenations below build strings from the row's name.
        const std::string name = row.name;
        row.unreachableLines = {"[Error]: [" + name + "]PostReuqestCurl res = 7"};
        row.answerTexts = {"[" + name + "]response"};
        // Assigned rather than appended, so each row starts with exactly this one text; row 0 gets
        // a second right after the loop.
        row.everyLevelTexts = {"\tu..Id:hidden"};
    }
    // The gallery's dump is a Debug line, the others' Info lines.
    rows[0].everyLevelTexts.push_back("[Debug]: [QueryKBXAbilityList]response<<");
    // The base argument is not used, since no expected text of these rows holds the full address.
    return rows;
}

// The service switches read the answer themselves; the user services write
// no line for an answer. A failed post is an Error line "res:<code>".
inline std::vector<CardContract> ServiceRows(const std::string& base) {
    // The full address the switch rows log at their start: the caller's base joined with the
    // service-params target.
    const std::string paramsUrl = base + abilitykit::kServiceParamsTarget;
    // The two switches read text/plain answers and copy nothing to the caller's buffer; the four
    // user-service rows pass unless the transport fails.
    std::vector<CardContract> rows = {
        {.name = "CheckInfoSwitch",
         .call = [](const CardHost& h, HostBuffer&) { return h.Get<decltype(CheckInfoSwitch)>("CheckInfoSwitch")() == 0; },
         .path = abilitykit::kServiceParamsPath,
         .target = abilitykit::kServiceParamsTarget,
         .body = abilitykit::ServiceParamsBody("feedsPcSwitch"),
         .logLines = {"[Info]: [CheckInfoSwitch]start url:" + paramsUrl, " req>>nsp_params=[{",
                      "[Info]: [CheckInfoSwitch]response<<", "\t\"value\":\t\"0\""},
         .contentType = "text/plain",
         .answer = kSwitchOff,
         .copiesAnswer = false},
        {.name = "CheckQueryServiceParam",
         .call = [](const CardHost& h, HostBuffer&) {
             // An 8-byte value buffer pre-filled with 'x' shows afterwards exactly which bytes the
             // export wrote.
             char value[8];
             std::memset(value, 'x', sizeof value);
             bool found = h.Get<decltype(CheckQueryServiceParam)>("CheckQueryServiceParam")("nightMode", value, 8);
             // Passes only if "on" and one terminator were written and the byte after them is
             // still 'x', so nothing beyond the text and its terminator is touched.
             return found && std::string(value, 3) == std::string("on\0", 3) && value[3] == 'x';
         },
         .path = abilitykit::kServiceParamsPath,
         .target = abilitykit::kServiceParamsTarget,
         .body = abilitykit::ServiceParamsBody("nightMode"),
         .logLines = {"[Info]: [CheckQueryServiceParam]start url:" + paramsUrl},
         .contentType = "text/plain",
         .answer = kParamAnswer,
         .copiesAnswer = false},
        {.name = "QueryUserServicesList",
         .call = [](const CardHost& h, HostBuffer& out) {
             return h.Get<decltype(QueryUserServicesList)>("QueryUserServicesList")(out.data(), out.size());
         },
         .path = ChannelPath("queryHomePageServiceFlow"),
         .target = ChannelTarget("queryHomePageServiceFlow"),
         .body = Body("14", "81"),
         .logLines = {"[Info]: [QueryUserServicesList]start"},
         .trueUnlessTransportFails = true},
        {.name = "UploadUserServicesList",
         .call = [](const CardHost& h, HostBuffer& out) {
             // The UTF-16 list carries U+00E9; the expected body holds it as the UTF-8 bytes C3
             // A9, with the list's quotes escaped because the list travels as the JSON string
             // member "data".
             return h.Get<decltype(UploadUserServicesList)>("UploadUserServicesList")(
                 u"[{\"id\":\"s1\",\"name\":\"Caf\u00e9\"}]", out.data(), out.size());
         },
         .path = ChannelPath("manageCoordinate"),
         .target = ChannelTarget("manageCoordinate"),
         .body = Body("14", "75", Member(1, "data", "[{\\\"id\\\":\\\"s1\\\",\\\"name\\\":\\\"Caf\xC3\xA9\\\"}]")),
         .logLines = {"[Info]: [UploadUserServicesList]start "},
         .trueUnlessTransportFails = true},
        {.name = "ModifySubscription",
         .call = [](const CardHost& h, HostBuffer& out) {
             // Text without quotes or non-ASCII characters reaches "data" unchanged.
             return h.Get<decltype(ModifySubscription)>("ModifySubscription")(u"plain text", out.data(), out.size());
         },
         .path = ChannelPath("manageAbility"),
         .target = ChannelTarget("manageAbility"),
         .body = Body("14", "1", Member(1, "data", "plain text")),
         .logLines = {"[Info]: [ModifySubscription]start"},
         .trueUnlessTransportFails = true},
        {.name = "DelPersonalData",
         .call = [](const CardHost& h, HostBuffer& out) {
             // Its body is built from "0" and "0" where every other row uses "14", and its log
             // names the full address with a trailing space.
             return h.Get<decltype(DelPersonalData)>("DelPersonalData")(out.data(), out.size());
         },
         .path = ChannelPath("delPersonalData"),
         .target = ChannelTarget("delPersonalData"),
         .body = Body("0", "0"),
         .logLines = {"[Info]: [DelPersonalData]start",
                      "[Info]: [DelPersonalData] " + base + ChannelTarget("delPersonalData") + " "},
         .trueUnlessTransportFails = true,
         // The request is named right after the post, before its outcome.
         .unreachableLines = {"[Info]: [DelPersonalData] " + base + ChannelTarget("delPersonalData") + " "},
         .everyLevelTexts = {"\tu..Id:hidden"}},
    };
    // Appended, so DelPersonalData keeps its own line first; the service exports log the failed
    // post as "res:7", the ability exports as "res = 7".
    for (CardContract& row : rows)
        row.unreachableLines.push_back("[Error]: [" + std::string(row.name) + "]PostReuqestCurl res:7");
    // Only CheckInfoSwitch gets a response text to find; the other service rows set none here.
    rows[0].answerTexts = {"[CheckInfoSwitch]response<<"};
    return rows;
}

}  // namespace abilityrows
