// Expected requests of the ability and user-service exports: URLs and the
// bodies as cJSON's formatted printer lays them out.
#pragma once

#include <string>
#include <vector>

#include "cardhost.h"

namespace abilitykit {

inline constexpr char kVersion[] = "11.11.6.308";

// Channel services without a channel (also the service builder's kind 2).
inline std::string ChannelPath(const std::string& method) {
    return "/glanbox/channel/" + method + ".do";
}
inline std::string ChannelTarget(const std::string& method) {
    return ChannelPath(method) + "?nsp_svc=velmar.glanbox.channel.v2." + method + "&ver=" + kVersion;
}

inline constexpr char kServiceParamsPath[] = "/glanbox/manage.do";
inline constexpr char kServiceParamsTarget[] =
    "/glanbox/manage.do?nsp_svc=velmar.glanbox.manage.v1.queryServiceParams&ver=11.11.6.308";

// The signed-in envelope with channelId and cmdId, then the request's own
// top-level members (already indented, without a trailing comma).
inline std::string Body(const std::string& channel, const std::string& cmd, const std::string& own = "") {
    std::string tail = std::string(cardkit::kTimeZoneLine) + "\t\"channelId\":\t\"" + channel + "\",\n" +
                       "\t\"cmdId\":\t\"" + cmd + "\",\n" + "\t\"cmdVer\":\t\"2.0\",\n" +
                       "\t\"appPackage\":\t\"com.velmar.lumidesk\",\n" + "\t\"deviceType\":\t\"11\"";
    tail += own.empty() ? "\n}" : ",\n" + own + "\n}";
    return cardkit::EnvelopeBody(tail);
}

inline std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t at = 0; at < parts.size(); ++at) out += (at == 0 ? "" : separator) + parts[at];
    return out;
}

// A text member at an indentation depth.
inline std::string Member(int depth, const std::string& name, const std::string& value) {
    return std::string(static_cast<size_t>(depth), '\t') + "\"" + name + "\":\t\"" + value + "\"";
}

// "data" holding the given members (each already laid out at depth 2).
inline std::string Data(const std::vector<std::string>& members) {
    if (members.empty()) return "\t\"data\":\t{\n\t}";
    return "\t\"data\":\t{\n" + Join(members, ",\n") + "\n\t}";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One object of an array inside "data": text members at depth 4.
inline std::string Element(const Pairs& members) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : members) lines.push_back(Member(4, name, value));
    return "{\n" + Join(lines, ",\n") + "\n\t\t\t}";
}

// An array member of "data".
inline std::string Array(const std::string& name, const std::vector<std::string>& elements) {
    return "\t\t\"" + name + "\":\t[" + Join(elements, ", ") + "]";
}

// The text body of the service-parameter queries.
inline std::string ServiceParamsBody(const std::string& param) {
    return "nsp_params=[{\n\t\"version\":\t\"11.11.6.308\",\n\t\"language\":\t\"de_DE\",\n"
           "\t\"phoneType\":\t\"KTR-W09\",\n\t\"param\":\t\"" + param + "\"\n}]";
}

}  // namespace abilitykit
