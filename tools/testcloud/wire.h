// The message format between the test cloud's control server (native, on
// Linux) and the test cloud's remote form (in a Windows test under Wine):
// a message is a list of byte strings, written as "<count>\n" and then
// "<length>\n<bytes>" for each. Every call is one request message and one
// reply message; a reply starts with "ok" or with "error" and its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testcloud::wire {

using Message = std::vector<std::string>;

// Bounds that keep a broken peer from making either side allocate without end.
inline constexpr size_t kMaxFields = 1u << 20;
inline constexpr size_t kMaxFieldBytes = 256u * 1024 * 1024;

inline std::string Encode(const Message& message) {
    std::string out = std::to_string(message.size()) + "\n";
    for (const std::string& field : message) out += std::to_string(field.size()) + "\n" + field;
    return out;
}

// Reads messages from a stream through readSome(buffer, size), which returns
// the bytes read, 0 at the end of the stream, or less on an error.
template <typename ReadSome>
class Reader {
public:
    explicit Reader(ReadSome readSome) : readSome_(readSome) {}

    // False at a clean end of the stream before a message starts; throws on
    // a broken or cut message.
    bool Next(Message& message) {
        message.clear();
        std::string countText;
        if (!Line(countText, true)) return false;
        size_t count = Number(countText, kMaxFields);
        for (size_t i = 0; i < count; ++i) {
            std::string lengthText;
            if (!Line(lengthText, false)) throw std::runtime_error("message cut short");
            message.push_back(Bytes(Number(lengthText, kMaxFieldBytes)));
        }
        return true;
    }

private:
    bool Fill() {
        char chunk[16384];
        long n = readSome_(chunk, sizeof chunk);
        if (n <= 0) return false;
        buffered_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    bool Line(std::string& line, bool endAllowed) {
        size_t end;
        while ((end = buffered_.find('\n', at_)) == std::string::npos) {
            if (buffered_.size() - at_ > 32) throw std::runtime_error("overlong number");
            if (!Fill()) {
                if (endAllowed && at_ == buffered_.size()) return false;
                throw std::runtime_error("message cut short");
            }
        }
        line = buffered_.substr(at_, end - at_);
        at_ = end + 1;
        Compact();
        return true;
    }
    std::string Bytes(size_t length) {
        while (buffered_.size() - at_ < length)
            if (!Fill()) throw std::runtime_error("message cut short");
        std::string bytes = buffered_.substr(at_, length);
        at_ += length;
        Compact();
        return bytes;
    }
    void Compact() {
        if (at_ > 65536) {
            buffered_.erase(0, at_);
            at_ = 0;
        }
    }
    static size_t Number(const std::string& text, size_t limit) {
        if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("bad number in message");
        size_t value = std::stoull(text);
        if (value > limit) throw std::runtime_error("number past its bound in message");
        return value;
    }

    ReadSome readSome_;
    std::string buffered_;
    size_t at_ = 0;
};

}  // namespace testcloud::wire
