#include "log/maskrequest.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "log/writelog.h"

// The masking table was first written as thirteen std::regex replace-all
// passes. The library engine recurses once per character of a `.*` or
// `(.|\r|\n)*` run, so a long phone list or tracking number overflowed the
// stack and took the host down with it. Each pass below gives exactly the text
// the corresponding ECMAScript pass gives (byte by byte, where `.` is any byte
// except CR and LF), in time linear in the body and without recursion.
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
    while (from < text.size() && text[from] != '\n' && text[from] != '\r') ++from;
    return from;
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

// JSON text is full of double quotes, so a plain search stops at every one of
// them; a skip table per key passes over most of the body.
using KeySearcher = std::boyer_moore_horspool_searcher<std::string_view::const_iterator>;

const std::vector<KeySearcher>& KeySearchers() {
    static const std::vector<KeySearcher> searchers = [] {
        std::vector<KeySearcher> all;
        for (const MaskRow& row : kMaskRows) all.emplace_back(row.key.begin(), row.key.end());
        return all;
    }();
    return searchers;
}

size_t FindKey(std::string_view text, const KeySearcher& searcher, size_t from) {
    auto found = std::search(text.begin() + from, text.end(), searcher);
    return found == text.end() ? kNone : static_cast<size_t>(found - text.begin());
}

// Replace-all of one row: matches never overlap and the search resumes
// where the previous match ended.
void ApplyRow(std::string& text, const MaskRow& row, const KeySearcher& searcher) {
    std::string_view view(text);
    size_t key = FindKey(view, searcher, 0);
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
        key = FindKey(view, searcher, value.end);
    }
    masked.append(view.substr(copied));
    text = std::move(masked);
}

}  // namespace

std::string MaskRequestBody(const std::string& body) {
    std::string masked = body;
    const std::vector<KeySearcher>& searchers = KeySearchers();
    for (size_t i = 0; i < std::size(kMaskRows); ++i) ApplyRow(masked, kMaskRows[i], searchers[i]);
    return masked;
}

void LogMaskedRequest(const std::string& methodName, const std::string& body) {
    if (!LogLevelEnabled(LOG_INFO)) return;
    try {
        std::string masked = MaskRequestBody(body);
        GLOG(LOG_INFO, "%s\n%s\n", methodName.c_str(), masked.c_str());
    } catch (...) {
        // Logging a request never fails the request: without memory for the
        // masked copy the entry is left out.
    }
}
