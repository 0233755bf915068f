// The express card's rows of the card contract table (cardrows.h), with the
// texts and helpers they are built from: the family's suite and the fault
// sweep (tests/faults) both run them.
#pragma once

#include <cjson/cJSON.h>
#include <functional>
#include <string>
#include <vector>
#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "testsupport.h"

namespace expressrows {

using cardkit::CardContract;
using cardkit::CardHost;
using cardkit::CommonBody;
using cardkit::HostBuffer;
using cardkit::WithoutTimeStamp;
using testcloud::CloudRequest;
using testsupport::U16;

// Builds a channel target: the path /glanbox/channel/<channel>/<method>.do, then a query that
// names the same channel and method. For example, ("account", "sendVerifyCode") gives
// .../account/sendVerifyCode.do?nsp_svc=velmar.glanbox.channel.account.v2.sendVerifyCode&ver=...
// Rows keep the full text as the target and its path for the cloud.
inline std::string ChannelTarget(const std::string& channel, const std::string& method) {
    return "/glanbox/channel/" + channel + "/" + method + ".do?nsp_svc=velmar.glanbox.channel." + channel + ".v2." +
           method + "&ver=11.11.6.308";
}

// Cuts the target at its first '?', which drops the query. A text without '?' makes find return
// npos, so substr gives the text back whole. The fixture registers cloud answers under these
// paths.
inline std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

// Inline constants give one object per program, so every row sees the same text and the test
// fixture can take their addresses.
inline const std::string kSendTarget = ChannelTarget("account", "sendVerifyCode");
inline const std::string kBindTarget = ChannelTarget("account", "bindPhoneNo");
inline const std::string kBoundTarget = ChannelTarget("account", "queryBindedPhoneNo");
// Written out rather than built, because its path has no channel segment and its service name has
// none before v2, which ChannelTarget cannot produce.
inline const std::string kSourcesTarget =
    "/glanbox/channel/queryDataSourceList.do?nsp_svc=velmar.glanbox.channel.v2.queryDataSourceList&ver=11.11.6.308";
inline const std::string kLogisticsTarget = ChannelTarget("logistics", "queryLogisticsInfo");
inline const std::string kCouriersTarget = ChannelTarget("logistics", "queryLogisticsCpInfo");
inline const std::string kSignTarget = ChannelTarget("logistics", "signLogisticsInfo");

// "data" with the given members (formatted lines at depth two).
inline std::string Data(const std::string& members) {
    // Expected bodies are compared byte for byte with what the cloud receives, so these tabs and
    // newlines are part of the contract. abilityId always comes first, and other members follow
    // after a comma only when given, so Data("") is an object holding abilityId alone.
    return "\t\"data\":\t{\n\t\t\"abilityId\":\t\"BUILTIN_LOGISTICS\"" + (members.empty() ? "" : ",\n" + members) +
           "\n\t}";
}

// A list member of "data": one object per entry, each entry its members at
// depth four, e.g. {"\t\t\t\t\"phoneNo\":\t\"1\""}.
inline std::string List(const std::string& name, const std::vector<std::string>& objects) {
    // With no objects the loop leaves "name":\t[]. An empty entry closes at once as {\n\t\t\t}
    // with no inner newline, the shape of an object without members. Entries after the first are
    // joined with ", {".
    std::string text = "\t\t\"" + name + "\":\t[";
    for (size_t i = 0; i < objects.size(); ++i) {
        text += (i == 0 ? "{\n" : ", {\n") + objects[i] + (objects[i].empty() ? "" : "\n") + "\t\t\t}";
    }
    return text + "]";
}

// Writes one string member at depth four. The value goes in unescaped, so it must hold no quote or
// backslash.
inline std::string Member(const std::string& name, const std::string& value) {
    return "\t\t\t\t\"" + name + "\":\t\"" + value + "\"";
}

// Joins members in vector order and puts ",\n" before every member but the first. An empty vector
// gives "", which List turns into an object without members.
inline std::string Members(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text;
    for (const auto& [name, value] : members) text += (text.empty() ? "" : ",\n") + Member(name, value);
    return text;
}

// operateType is written as a bare number ahead of the list, which starts on the next line; both
// sit inside Data after abilityId.
inline std::string BindBody(int code, const std::string& list) {
    return CommonBody("1", "14", Data("\t\t\"operateType\":\t" + std::to_string(code) + ",\n" + list));
}

// Lists come first, then the two flags, both always 1. With no lists the comma is skipped, so data
// holds abilityId and the two flags only.
inline std::string LogisticsBody(const std::string& lists) {
    return CommonBody("1", "14",
                      Data(lists + (lists.empty() ? "" : ",\n") +
                           "\t\t\"includeConcerns\":\t1,\n\t\t\"containDetails\":\t1"));
}

// Every export with a buffer, arguments fixed; the host's personal values
// and the phone and tracking numbers below are what the log must not show.
constexpr char16_t kPhone[] = u"13800000001";
// Each number exists twice: the UTF-16 array is what the exports receive, and the narrow text is
// what expected bodies and privateValues hold. Both must keep the same digits.
constexpr char kPhoneText[] = "13800000001";
constexpr char16_t kTracking[] = u"SF1234567890";
constexpr char kTrackingText[] = "SF1234567890";
// The parcel SignLogisticsInfoDo signs off, a lone "trackingNo" member.
constexpr char16_t kSignedTracking[] = u"YT0987654321";
constexpr char kSignedTrackingText[] = "YT0987654321";

// An answer that names the user's phone numbers and parcels, as the
// service's do: its Debug dump is masked too.
inline std::string PrivateAnswer() {
    // Built from kPhoneText and kTrackingText, so the answer and the values that must stay masked
    // always agree; ExpressRows gives it to every row.
    return std::string("{\"phoneNoList\":[{\"phoneNo\":\"") + kPhoneText + "\"}],\"trackingNoList\":[{\"trackingNo\":\"" +
           kTrackingText + "\"}]}";
}

// ---- contracts ------------------------------------------------------------------

inline CardContract SendRow(const std::string& base) {
    // The call looks the export up by name, types it with decltype of its declaration, and hands
    // it the whole HostBuffer. The start url line is base followed by the full target, query
    // included, while the body shows the phone digits as they were passed.
    return {.name = "SendVerifyCode",
            .call = [](const CardHost& h, HostBuffer& out) {
                return h.Get<decltype(SendVerifyCode)>("SendVerifyCode")(kPhone, out.data(), out.size());
            },
            .path = PathOf(kSendTarget),
            .target = kSendTarget,
            .body = CommonBody("1", "14", Data("\t\t\"phoneNo\":\t\"13800000001\"")),
            .logLines = {"[Info]: [SendVerifyCode]start url:" + base + kSendTarget,
                         "[Info]: send verification code request:", "[Info]: [SendVerifyCode]response<<: success"},
            .unreachableLines = {"[Error]: [SendVerifyCode]PostReuqestCurl res = 7"},
            .answerTexts = {"[SendVerifyCode]response<<"},
            .everyLevelTexts = {"[Debug]: [SendVerifyCode]response<<"},
};
}

// BindPhoneNo with one kind of list under code: 1 phones with their codes,
// 2 parcels, 3 phones with a section code; operation is the line naming it.
inline CardContract BindRow(const std::string& base, const char* name, const char16_t* list, int code,
                     const std::string& listMember, const std::string& operation) {
    // The lambda copies the list pointer, not the text, so the list must outlive the row;
    // ExpressRows passes string literals, which do. The operation line is expected between the
    // start url and the response lines.
    return {.name = name,
            .call = [list, code](const CardHost& h, HostBuffer& out) {
                // code is passed unchanged, so it decides both the operateType in the expected
                // body and which list BindBody is given.
                return h.Get<decltype(BindPhoneNo)>("BindPhoneNo")(list, code, out.data(), out.size());
            },
            .path = PathOf(kBindTarget),
            .target = kBindTarget,
            .body = BindBody(code, listMember),
            .logLines = {"[Info]: [BindPhoneNo]start url:" + base + kBindTarget, operation,
                         "[Info]: [BindPhoneNo]response<<success"},
            .unreachableLines = {"[Error]: [BindPhoneNo]PostReuqestCurl res = 7"},
            .answerTexts = {"[BindPhoneNo]response<<"},
            .everyLevelTexts = {"[Debug]: [BindPhoneNo]response<<"}};
}

inline CardContract BoundRow(const std::string& base) {
    // The export takes only the buffer, so its body is Data("") with abilityId alone. One of its
    // expected log lines, "qryBindedPhone start req>>", has no level prefix.
    return {.name = "QueryBindedPhoneNo",
            .call = [](const CardHost& h, HostBuffer& out) {
                return h.Get<decltype(QueryBindedPhoneNo)>("QueryBindedPhoneNo")(out.data(), out.size());
            },
            .path = PathOf(kBoundTarget),
            .target = kBoundTarget,
            .body = CommonBody("1", "14", Data("")),
            .logLines = {"[Info]: qry binded phone number:",
                         "[Info]: [QueryBindedPhoneNo]start url:" + base + kBoundTarget,
                         "qryBindedPhone start req>>", "[Info]: [QueryBindedPhoneNo]response<<: success"},
            .unreachableLines = {"[Error]: [QueryBindedPhoneNo]PostReuqestCurl res = 7"},
            .answerTexts = {"[QueryBindedPhoneNo]response<<"},
            .everyLevelTexts = {"[Debug]: [QueryBindedPhoneNo]response<<"},
};
}

inline CardContract SourcesRow(const std::string& base) {
    // The body carries an abilities list instead of Data and does not contain the text argument,
    // so u"not sent" never reaches the request. answerTexts and everyLevelTexts are not set here,
    // so they keep their defaults.
    return {.name = "QryCPSourceList",
            .call = [](const CardHost& h, HostBuffer& out) {
                return h.Get<decltype(QryCPSourceList)>("QryCPSourceList")(u"not sent", out.data(), out.size());
            },
            .path = PathOf(kSourcesTarget),
            .target = kSourcesTarget,
            .body = CommonBody("1", "14",
                               "\t\"data\":\t{\n\t\t\"abilities\":\t[{\n\t\t\t\t\"abilityId\":\t\"BUILTIN_LOGISTICS\"\n"
                               "\t\t\t}]\n\t}"),
            .logLines = {"[Info]: qry cp source list, url = " + base + kSourcesTarget,
                         "[Info]: qry cp source list, req:"},
            // The list is not read back: no line follows the answer.
            .unreachableLines = {"[Info]: qry cp source list response>>: 7"},
};
}

inline CardContract LogisticsRow(const std::string& base) {
    // Both arguments are comma lists. The tracking text splits into "SF1234567890:SF" and "YT200",
    // giving one item with trackingNo and vendor and one with trackingNo only. The body puts
    // trackingNoList before phoneNoList regardless of argument order. The second phone is added to
    // privateValues because ExpressRows adds only kPhoneText and kTrackingText.
    return {.name = "QueryLogisticsInfo",
            .call = [](const CardHost& h, HostBuffer& out) {
                return h.Get<decltype(QueryLogisticsInfo)>("QueryLogisticsInfo")(
                    u"13800000001,13900000002", u"SF1234567890:SF,YT200", out.data(), out.size());
            },
            .path = PathOf(kLogisticsTarget),
            .target = kLogisticsTarget,
            .body = LogisticsBody(List("trackingNoList", {Members({{"trackingNo", kTrackingText}, {"vendor", "SF"}}),
                                                          Member("trackingNo", "YT200")}) +
                                  ",\n" +
                                  List("phoneNoList", {Member("phoneNo", kPhoneText), Member("phoneNo", "13900000002")})),
            .logLines = {"[Info]: [QueryLogisticsInfo]start url:" + base + kLogisticsTarget,
                         "[Info]: QueryLogisticsInfo:", "[Info]: [QueryLogisticsInfo]response<<: success"},
            .unreachableLines = {"[Error]: [QueryLogisticsInfo]PostReuqestCurl res = 7"},
            .answerTexts = {"[QueryLogisticsInfo]response<<"},
            .everyLevelTexts = {"[Debug]: [QueryLogisticsInfo]response<<"},
            .privateValues = {"13900000002"}};
}

inline CardContract CouriersRow(const std::string& base) {
    // The body puts deviceIdType and timeZone members at depth one before Data(""). The answer is
    // judged by the "qry cp list over" line rather than a response<< line.
    return {.name = "QueryLogisticsCpInfo",
            .call = [](const CardHost& h, HostBuffer& out) {
                return h.Get<decltype(QueryLogisticsCpInfo)>("QueryLogisticsCpInfo")(out.data(), out.size());
            },
            .path = PathOf(kCouriersTarget),
            .target = kCouriersTarget,
            .body = CommonBody("37", "14", "\t\"deviceIdType\":\t\"SN\",\n\t\"timeZone\":\t\"GMT+08:00\",\n" + Data("")),
            .logLines = {"[Info]: qry cpList for sending page start : " + base + kCouriersTarget,
                         "[Info]: check cpList info for sending page:", "[Info]: qry cp list over"},
            .unreachableLines = {"[Error]: [QueryLogisticsCpInfo]PostReuqestCurl res = 7"},
            .answerTexts = {"qry cp list over"},
            .everyLevelTexts = {"[Debug]: [QueryLogisticsCpInfo]response<<"},
};
}

inline CardContract SignRow(const std::string& base) {
    // The tracking number and vendor go straight into data, not into a list. kSignedTrackingText
    // differs from kTrackingText, so this row adds it to privateValues itself.
    return {.name = "SignLogisticsInfoDo",
            .call = [](const CardHost& h, HostBuffer& out) {
                return h.Get<decltype(SignLogisticsInfoDo)>("SignLogisticsInfoDo")(kSignedTracking, u"SF",
                                                                                   out.data(), out.size());
            },
            .path = PathOf(kSignTarget),
            .target = kSignTarget,
            .body = CommonBody("38", "14",
                               Data("\t\t\"trackingNo\":\t\"YT0987654321\",\n\t\t\"vendor\":\t\"SF\"")),
            .logLines = {"[Info]: sign package:", "[Info]: [SignLogisticsInfoDo]start url:" + base + kSignTarget,
                         "[Info]: [SignLogisticsInfoDo]start req>>",
                         "[Info]: [SignLogisticsInfoDo]response<<: success"},
            .unreachableLines = {"[Error]: [SignLogisticsInfoDo]PostReuqestCurl res = 7"},
            .answerTexts = {"[SignLogisticsInfoDo]response<<"},
            .everyLevelTexts = {"[Debug]: [SignLogisticsInfoDo]response<<"},
            .privateValues = {kSignedTrackingText}};
}

// Every export as a row of the card contract table (cardrows.h), BindPhoneNo
// once for each kind of list. Every answer names the user's phone number and
// parcel, and neither may reach the log, nor what the requests carry.
inline std::vector<CardContract> ExpressRows(const std::string& base) {
    // Nine rows in all. BindPhoneNo appears three times under distinct names, with codes 1, 2 and
    // 3 and the operation line each code is expected to log. In the code 3 row the middle field
    // 1234 is dropped and 0086 becomes sectionCode. In the code 2 row the third field becomes
    // phoneNo.
    std::vector<CardContract> rows = {
        SendRow(base),
        BindRow(base, "BindPhoneNo", u"13800000001:1234", 1,
                List("phoneNoList", {Members({{"phoneNo", kPhoneText}, {"verifyCode", "1234"}})}),
                "[Info]: unbind package:"),
        BindRow(base, "BindPhoneNoParcels", u"SF1234567890:SF:13800000001", 2,
                List("trackingNoList",
                     {Members({{"trackingNo", kTrackingText}, {"vendor", "SF"}, {"phoneNo", kPhoneText}})}),
                "[Info]: bind package:"),
        BindRow(base, "BindPhoneNoSectionCode", u"13800000001:1234:0086", 3,
                List("phoneNoList", {Members({{"phoneNo", kPhoneText}, {"sectionCode", "0086"}})}),
                "[Info]: bind phone :"),
        BoundRow(base), SourcesRow(base), LogisticsRow(base), CouriersRow(base), SignRow(base),
    };
    // Runs after all rows are built, so every row, SourcesRow included, gets the same answer.
    // insert appends at the end, which keeps the private values that LogisticsRow and SignRow set
    // themselves.
    for (CardContract& row : rows) {
        row.privateAnswer = PrivateAnswer();
        row.privateValues.insert(row.privateValues.end(), {kPhoneText, kTrackingText});
    }
    return rows;
}

}  // namespace expressrows
