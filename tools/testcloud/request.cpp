// The parts of the test cloud's interface that both its forms share: the
// native server (testcloud.cpp) and the remote one of the Windows suites
// (remote_win32.cpp).
#include <cctype>

#include "testcloud/testcloud.h"

namespace testcloud {

namespace {

// Strips only spaces and tabs from both ends; text made of nothing but those becomes empty.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Compares byte by byte, ignoring case; the unsigned char cast keeps tolower defined for bytes
// above 127.
bool SameLetters(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Everything before the first '?', or the whole target when there is none.
std::string CloudRequest::Path() const {
    return target.substr(0, target.find('?'));
}

// The first line whose trimmed name matches wins, ignoring case: "content-type :  text/plain" with
// name Content-Type gives "text/plain". An absent header and an empty one both give an empty
// string.
std::string CloudRequest::Header(const std::string& name) const {
    for (const std::string& line : headerLines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && SameLetters(Trim(line.substr(0, colon)), name))
            return Trim(line.substr(colon + 1));
    }
    return std::string();
}

std::vector<std::string> CloudRequest::HeaderNames() const {
    std::vector<std::string> names;
    // A line without a colon gives its whole trimmed text as the name.
    for (const std::string& line : headerLines) names.push_back(Trim(line.substr(0, line.find(':'))));
    return names;
}

void TestCloud::Answer(const std::string& path, int status, const std::string& body) {
    CloudAnswer answer;
    answer.status = status;
    answer.body = body;
    Answer(path, answer);
}

}  // namespace testcloud
