#include "log/maskrequest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "log/writelog.h"

namespace glanbox {

// The masking table was first written as thirteen std::regex replace-all
// passes. The library engine recurses once per character of a `.*` or
// `(.|\r|\n)*` run, so a long phone list or tracking number overflowed the
// stack and took the host down with it. The passes below run in time linear
// in the body and without recursion.
//
// Each row still ends its match where its expression ends it, so that the
// logged text of the bodies the cards build stays the one the expressions
// give (`.` being any byte except CR and LF):
//   comma-ended  "key":(?:.*,|.*)          up to the last comma of the line,
//                                          else up to the line break
//   line-ended   "key":.*\n                the rest of the line and its LF
//   list         "key":(.|\r|\n)*\]        up to the last ']' of the text
// Where an expression stops inside the value it is there to hide, or does
// not match at all, it would leave the value (or its rest) in clear: a last
// member whose value holds a comma, an object or array under a line-ended
// key, a list with no ']' after it, a line without its LF. So a match also
// takes the whole JSON value after the key, and then, in the row's shape, the
// rest of the line up to its last comma (comma-ended) or up to and with its
// LF (line-ended). A match never ends inside a JSON value: one that would is
// carried on until the text, and every object or array it entered, is whole
// again, so that no member is cut in half.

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
    {"\"trackingNo\":", Shape::CommaEnded, "tracking..No:hidden"},
    {"\"country\":", Shape::LineEnded, "coun...:hidden"},
    {"\"province\":", Shape::LineEnded, "prov....:hidden"},
    {"\"city\":", Shape::LineEnded, "ci..:hidden"},
    {"\"district\":", Shape::LineEnded, "dist....:hidden"},
    {"\"real\":", Shape::LineEnded, "real:hidden"},
    {"\"aaid\":", Shape::CommaEnded, "a...id:hidden"},
    {"\"oaid\":", Shape::CommaEnded, "o...id:hidden"},
};

constexpr size_t kNone = std::string_view::npos;

// The last `byte` in [data, data + size), or null: glibc's memrchr reads a
// word at a time where a loop reads a byte.
const char* LastByte(const char* data, size_t size, char byte) {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(data, byte, size));
#else
    for (size_t at = size; at > 0; --at)
        if (data[at - 1] == byte) return data + at - 1;
    return nullptr;
#endif
}

// The position of the text's last ']', looked for when a list row first
// needs it: most bodies hold no list key, and a search from the end then
// read the whole body for nothing.
class LastBracket {
public:
    explicit LastBracket(std::string_view text) : text_(text) {}
    size_t At() {
        if (!known_) {
            const char* found = LastByte(text_.data(), text_.size(), ']');
            at_ = found == nullptr ? kNone : static_cast<size_t>(found - text_.data());
            known_ = true;
        }
        return at_;
    }

private:
    std::string_view text_;
    size_t at_ = kNone;
    bool known_ = false;
};

// The end of the run that `.` can cover: the first CR or LF, else the end.
size_t LineBreakFrom(std::string_view text, size_t from) {
    while (from < text.size() && text[from] != '\n' && text[from] != '\r') ++from;
    return from;
}

// One past the last comma in [from, line break), or kNone.
size_t PastLastCommaOfLine(std::string_view text, size_t from) {
    size_t lineBreak = LineBreakFrom(text, from);
    const char* comma = LastByte(text.data() + from, lineBreak - from, ',');
    return comma == nullptr ? kNone : static_cast<size_t>(comma - text.data()) + 1;
}

// One past the closing quote of the string whose opening quote is at open,
// or the end of the text for a string that is never closed.
size_t StringEnd(std::string_view text, size_t open) {
    for (size_t at = open + 1; at < text.size(); ++at) {
        if (text[at] == '\\') ++at;
        else if (text[at] == '"') return at + 1;
    }
    return text.size();
}

// One past the bracket that closes the object or array opened at open, or
// the end of the text.
size_t CompoundEnd(std::string_view text, size_t open) {
    size_t depth = 0;
    for (size_t at = open; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            at = StringEnd(text, at) - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return text.size();
}

bool IsJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsScalar(char c) {
    return IsJsonBlank(c) || c == ',' || c == ':' || c == '}' || c == ']' || c == '"' || c == '{' ||
           c == '[';
}

// One past a number, true, false or null (or any other run of bytes that is
// no JSON punctuation) that starts at `at`.
size_t ScalarEnd(std::string_view text, size_t at) {
    while (at < text.size() && !EndsScalar(text[at])) ++at;
    return at;
}

// One past the JSON value that follows a key's colon.
size_t JsonValueEnd(std::string_view text, size_t afterColon) {
    size_t at = afterColon;
    while (at < text.size() && IsJsonBlank(text[at])) ++at;
    if (at == text.size()) return at;
    if (text[at] == '"') return StringEnd(text, at);
    if (text[at] == '{' || text[at] == '[') return CompoundEnd(text, at);
    return ScalarEnd(text, at);
}

// Where the row's expression would end a match that starts at the key, or
// kNone where it would not match.
size_t ExpressionEnd(Shape shape, std::string_view text, size_t afterColon, LastBracket& lastBracket) {
    switch (shape) {
        case Shape::CommaEnded: {
            size_t comma = PastLastCommaOfLine(text, afterColon);
            return comma != kNone ? comma : LineBreakFrom(text, afterColon);
        }
        case Shape::LineEnded: {
            size_t lineBreak = LineBreakFrom(text, afterColon);
            return lineBreak < text.size() && text[lineBreak] == '\n' ? lineBreak + 1 : kNone;
        }
        case Shape::List: break;
    }
    const size_t bracket = lastBracket.At();
    return bracket != kNone && bracket >= afterColon ? bracket + 1 : kNone;
}

// The whole value, then the rest of its line in the row's shape.
size_t ValueMatchEnd(Shape shape, std::string_view text, size_t valueEnd) {
    switch (shape) {
        case Shape::CommaEnded: {
            size_t comma = PastLastCommaOfLine(text, valueEnd);
            return comma != kNone ? comma : valueEnd;
        }
        case Shape::LineEnded: {
            size_t lineBreak = LineBreakFrom(text, valueEnd);
            return lineBreak < text.size() && text[lineBreak] == '\n' ? lineBreak + 1 : lineBreak;
        }
        case Shape::List: break;
    }
    return valueEnd;
}

// Reads JSON text forward a token at a time: a text, a scalar or one
// character; keeps how many objects and arrays are open since the start and
// whether a key waits for its value.
struct JsonWalk {
    std::string_view text;
    size_t at;
    size_t depth = 0;
    bool awaitingValue = false;

    bool Whole() const { return depth == 0 && !awaitingValue; }

    void Step() {
        char c = text[at];
        if (c == '"') {
            at = StringEnd(text, at);
            awaitingValue = false;
            return;
        }
        if (!EndsScalar(c)) {
            at = ScalarEnd(text, at);
            awaitingValue = false;
            return;
        }
        if (c == ':') awaitingValue = true;
        if (c == '{' || c == '[') {
            ++depth;
            awaitingValue = false;
        }
        if ((c == '}' || c == ']') && depth > 0) --depth;
        ++at;
    }
};

// The first position at or after end where the text from `from` (the end of
// a value) is whole: outside any text, no key waiting for its value, and
// every object and array opened after `from` closed again. A match that
// stopped earlier would leave the rest of a value in clear whose key it took,
// or closing brackets whose opening ones it took, which would end the value
// of an enclosing key too early for a later row.
size_t WholeFrom(std::string_view text, size_t from, size_t end) {
    JsonWalk walk{text, from};
    while (walk.at < text.size() && (walk.at < end || !walk.Whole())) walk.Step();
    return std::min(walk.at, text.size());
}

// Where a match ends, and how far its rules read the text: the match itself,
// then the rest of each line they searched for commas or a line break (and
// the break itself). A replacement elsewhere that reaches into that stretch
// could change the match.
struct MatchSpan {
    size_t end;
    size_t examined;
};

MatchSpan SpanOf(Shape shape, std::string_view text, size_t afterColon, LastBracket& lastBracket) {
    size_t valueEnd = JsonValueEnd(text, afterColon);
    size_t end = ValueMatchEnd(shape, text, valueEnd);
    size_t expression = ExpressionEnd(shape, text, afterColon, lastBracket);
    if (expression != kNone && expression > end) end = expression;
    end = WholeFrom(text, valueEnd, end);
    // The byte after the match may have been read to end a number.
    size_t examined = std::max({end + 1, LineBreakFrom(text, afterColon) + 1, LineBreakFrom(text, valueEnd) + 1});
    return MatchSpan{end, std::min(examined, text.size())};
}

size_t MatchEnd(Shape shape, std::string_view text, size_t afterColon, LastBracket& lastBracket) {
    return SpanOf(shape, text, afterColon, lastBracket).end;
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
// where the previous match ended, so each byte is looked at a bounded number
// of times.
void ApplyRow(std::string& text, const MaskRow& row, const KeySearcher& searcher) {
    std::string_view view(text);
    size_t key = FindKey(view, searcher, 0);
    if (key == kNone) return;
    LastBracket lastBracket(view);
    std::string masked;
    masked.reserve(text.size());
    size_t copied = 0;
    while (key != kNone) {
        size_t end = MatchEnd(row.shape, view, key + row.key.size(), lastBracket);
        masked.append(view.substr(copied, key - copied));
        masked.append(row.placeholder);
        copied = end;
        key = FindKey(view, searcher, end);
    }
    masked.append(view.substr(copied));
    text = std::move(masked);
}

}  // namespace

// For each byte, the rows whose keys have it after their opening quote.
struct FirstLetterRows {
    uint32_t rows[256] = {};
    constexpr FirstLetterRows() {
        for (size_t i = 0; i < std::size(kMaskRows); ++i)
            rows[static_cast<unsigned char>(kMaskRows[i].key[1])] |= 1u << i;
    }
};
constexpr FirstLetterRows kFirstLetterRows;

// The rows whose keys the text holds, one bit each, found in one pass that
// jumps from quote to quote. A row whose key the body does not hold changes
// nothing, and a replacement never makes a key appear (no placeholder holds
// a quote, and every key starts with one and ends with a quote and a colon),
// so the rows left out are exactly those that would have matched nothing.
uint32_t RowsPresent(std::string_view text) {
    static_assert(std::size(kMaskRows) <= 32);
    uint32_t present = 0;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* quote = begin; quote + 1 < end;) {
        quote = static_cast<const char*>(std::memchr(quote, '"', static_cast<size_t>(end - quote)));
        if (quote == nullptr || quote + 1 >= end) break;
        uint32_t candidates = kFirstLetterRows.rows[static_cast<unsigned char>(quote[1])] & ~present;
        const size_t left = static_cast<size_t>(end - quote);
        while (candidates != 0) {
            const int row = __builtin_ctz(candidates);
            candidates &= candidates - 1;
            const std::string_view key = kMaskRows[row].key;
            if (key.size() <= left && std::memcmp(quote, key.data(), key.size()) == 0) present |= 1u << row;
        }
        ++quote;
    }
    return present;
}

namespace {

// The row whose key starts at quote, or -1.
int KeyAt(const char* quote, const char* end) {
    uint32_t candidates = kFirstLetterRows.rows[static_cast<unsigned char>(quote[1])];
    const size_t left = static_cast<size_t>(end - quote);
    while (candidates != 0) {
        const int row = __builtin_ctz(candidates);
        candidates &= candidates - 1;
        const std::string_view key = kMaskRows[row].key;
        if (key.size() <= left && std::memcmp(quote, key.data(), key.size()) == 0) return row;
    }
    return -1;
}

// All rows at once, in one walk from key to key over the body as it came.
// The rows applied one after another give the same text as long as no match,
// with the stretch its rules read, holds or reaches another key: every row finds
// its keys where they were and reads around each what was there (the last
// ']' a list row reads lies inside its own match, and a replacement never
// makes a key). False, with out unfinished, where two matches come that
// close; the rows then go one by one.
bool MaskInOnePass(std::string_view text, std::string& out) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    LastBracket lastBracket(text);
    out.reserve(text.size());
    size_t copied = 0;
    size_t examined = 0;
    for (const char* quote = begin; quote + 1 < end;) {
        quote = static_cast<const char*>(std::memchr(quote, '"', static_cast<size_t>(end - quote)));
        if (quote == nullptr || quote + 1 >= end) break;
        const int row = KeyAt(quote, end);
        if (row < 0) {
            ++quote;
            continue;
        }
        const size_t key = static_cast<size_t>(quote - begin);
        if (key < examined) return false;
        const MaskRow& mask = kMaskRows[row];
        const MatchSpan span = SpanOf(mask.shape, text, key + mask.key.size(), lastBracket);
        out.append(text.substr(copied, key - copied));
        out.append(mask.placeholder);
        copied = span.end;
        examined = span.examined;
        // Keys inside the match are looked for too: the rows before this one
        // would have replaced them first.
        ++quote;
    }
    out.append(text.substr(copied));
    return true;
}

}  // namespace

std::string MaskRequestBody(const std::string& body) {
    std::string masked;
    if (MaskInOnePass(body, masked)) return masked;
    return MaskRequestBodyRowByRow(body);
}

std::string MaskRequestBodyRowByRow(const std::string& body) {
    std::string masked = body;
    const uint32_t present = RowsPresent(body);
    if (present == 0) return masked;
    const std::vector<KeySearcher>& searchers = KeySearchers();
    for (size_t i = 0; i < std::size(kMaskRows); ++i)
        if ((present & (1u << i)) != 0) ApplyRow(masked, kMaskRows[i], searchers[i]);
    return masked;
}

void LogMaskedRequest(const std::string& methodName, const std::string& body) {
    if (!LogLevelEnabled(LOG_INFO)) return;
    std::string masked;
    LogMaskedRequest(methodName.c_str(), [&]() -> const std::string& {
        masked = MaskRequestBody(body);
        return masked;
    });
}

void LogMaskedRequest(const char* methodName, const std::function<const std::string&()>& masked) {
    if (!LogLevelEnabled(LOG_INFO)) return;
    try {
        GLOG(LOG_INFO, "%s\n%s\n", methodName, masked().c_str());
    } catch (...) {
        // Logging a request never fails the request: without memory for the
        // masked copy the entry is left out.
    }
}

}  // namespace glanbox
