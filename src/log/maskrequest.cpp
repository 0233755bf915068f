#include "log/maskrequest.h"

#include <string_view>
#include <utility>

#include "log/writelog.h"

// The masking table was first written as thirteen std::regex replace-all
// passes. The library engine recurses once per character of a `.*` or
// `(.|\r|\n)*` run, so a long phone list or tracking number overflowed the
// stack and took the host down with it. Each pass below gives exactly the text
// the corresponding ECMAScript pass gives (byte by byte, where `.` is any byte
// except CR and LF), in one forward scan.
//
// The rows, in the order they are applied:
//   comma-ended  "key":(?:.*,|.*)          up to the last comma of the line,
//                                          else up to the line break
//   line-ended   "key":.*\n                the rest of the line and its LF
//   list         "key":(.|\r|\n)*\]        up to the last ']' of the text
// The comma-ended form once was "key":.*, alone, which left the value of a
// member that is last in its object (no comma follows it) in clear.

namespace {

enum class Shape { CommaEnded, LineEnded, List };

struct MaskRow {
    std::string_view key;  // with both quotes and the colon
    Shape shape;
    std::string_view placeholder;
};

constexpr MaskRow kMaskRows[] = {
    {"\"deviceId\":", Shape::CommaEnded, "dev...Id:hidden"},
    {"\"userId\":", Shape::CommaEnded, "u..Id:hidden"},
    {"\"accessToken\":", Shape::CommaEnded, "acc...T....:hidden"},
    {"\"phoneNoList\":", Shape::List, "ph...NoList:hidden"},
    {"\"phoneNo\":", Shape::LineEnded, "ph...No:hidden"},
    {"\"trackingNoList\":", Shape::List, "tracking..List:hidden"},
    {"\"country\":", Shape::LineEnded, "coun...:hidden"},
    {"\"province\":", Shape::LineEnded, "prov....:hidden"},
    {"\"city\":", Shape::LineEnded, "ci..:hidden"},
    {"\"district\":", Shape::LineEnded, "dist....:hidden"},
    {"\"real\":", Shape::LineEnded, "real:hidden"},
    {"\"aaid\":", Shape::CommaEnded, "a...id:hidden"},
    {"\"oaid\":", Shape::CommaEnded, "o...id:hidden"},
};

constexpr size_t kNone = std::string_view::npos;

// Where a key's value would end. On a match, end is one past the match;
// without one, end is the first position where a later match can start.
struct ValueEnd {
    bool matched;
    size_t end;
};

// The end of the run that `.` can cover: the first CR or LF, else the end.
size_t LineBreakFrom(std::string_view text, size_t from) {
    size_t lineBreak = text.find_first_of("\r\n", from);
    return lineBreak == kNone ? text.size() : lineBreak;
}

ValueEnd CommaEndedValue(std::string_view text, size_t valueStart) {
    size_t lineBreak = LineBreakFrom(text, valueStart);
    size_t comma = text.substr(valueStart, lineBreak - valueStart).rfind(',');
    return {true, comma == kNone ? lineBreak : valueStart + comma + 1};
}

// Every key before the same line break fails alike when one does, so the
// search goes on from the break.
ValueEnd LineEndedValue(std::string_view text, size_t valueStart) {
    size_t lineBreak = LineBreakFrom(text, valueStart);
    if (lineBreak < text.size() && text[lineBreak] == '\n') return {true, lineBreak + 1};
    return {false, lineBreak};
}

// Nothing after the last ']' can match, so the search ends after it.
ValueEnd ListValue(std::string_view text, size_t valueStart) {
    size_t bracket = text.rfind(']');
    if (bracket == kNone || bracket < valueStart) return {false, text.size()};
    return {true, bracket + 1};
}

ValueEnd FindValueEnd(Shape shape, std::string_view text, size_t valueStart) {
    switch (shape) {
        case Shape::CommaEnded: return CommaEndedValue(text, valueStart);
        case Shape::LineEnded: return LineEndedValue(text, valueStart);
        case Shape::List: break;
    }
    return ListValue(text, valueStart);
}

// Replace-all of one row: matches never overlap and the search resumes
// where the previous match ended.
void ApplyRow(std::string& text, const MaskRow& row) {
    std::string_view view(text);
    size_t key = view.find(row.key);
    if (key == kNone) return;
    std::string masked;
    masked.reserve(text.size());
    size_t copied = 0;
    while (key != kNone) {
        ValueEnd value = FindValueEnd(row.shape, view, key + row.key.size());
        if (value.matched) {
            masked.append(view.substr(copied, key - copied));
            masked.append(row.placeholder);
            copied = value.end;
        }
        key = view.find(row.key, value.end);
    }
    masked.append(view.substr(copied));
    text = std::move(masked);
}

}  // namespace

std::string MaskRequestBody(const std::string& body) {
    std::string masked = body;
    for (const MaskRow& row : kMaskRows) ApplyRow(masked, row);
    return masked;
}

void LogMaskedRequest(const std::string& methodName, const std::string& body) {
    try {
        std::string masked = MaskRequestBody(body);
        GLOG(LOG_INFO, "%s\n%s\n", methodName.c_str(), masked.c_str());
    } catch (...) {
        // Logging a request never fails the request: without memory for the
        // masked copy the entry is left out.
    }
}
