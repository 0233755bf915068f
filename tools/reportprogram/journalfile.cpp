/*
 * Keeps the journal file, taking the file lock for each change. Open opens the file for appending
 * and cuts any bytes after the last whole record. Append writes one encoded record and, if the
 * write or sync fails, cuts the file back to its earlier size. Locked ties the lock to a scope and
 * unlocks only when it was taken.
 */
#include "reportprogram/journalfile.h"

#include <string>

#include "reportprogram/journal.h"

namespace journal {

namespace {

// Holds the journal's lock, which every program appending to it honours.
class Locked {
public:
    explicit Locked(std::FILE* file) : file_(file), held_(plat::LockFileExclusive(file)) {}
    ~Locked() {
        if (held_) plat::UnlockFile(file_);
    }
    bool Held() const { return held_; }

private:
    std::FILE* file_;
    bool held_;
};

bool SizeOf(std::FILE* file, uint64_t& size) {
    plat::FileIdentity identity;
    if (!plat::OpenFileIdentity(file, identity)) return false;
    size = identity.size;
    return true;
}

bool ReadAll(std::FILE* file, std::string& text) {
    // The whole file is read from its first byte, whatever the append stream's position.
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    return std::ferror(file) == 0;
}

}  // namespace

JournalFile::~JournalFile() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool JournalFile::Open(const std::string& path, plat::FileRefusal* refusal) {
    stream_ = plat::OpenPrivateAppend(path, refusal);
    if (stream_ == nullptr) return false;
    if (CutTornTail()) return true;
    std::fclose(stream_);
    stream_ = nullptr;
    return false;
}

bool JournalFile::CutTornTail() {
    Locked lock(stream_);
    std::string text;
    if (!lock.Held() || !ReadAll(stream_, text)) return false;
    const size_t whole = WholeRecordsLength(text);
    // For a 100-byte file whose whole records end at byte 90, cutAtOpen_ is 10 and the file is
    // truncated to 90.
    cutAtOpen_ = text.size() - whole;
    if (cutAtOpen_ == 0) return true;
    return plat::TruncateFile(stream_, whole) && plat::SyncFileData(stream_);
}

bool JournalFile::SetHost(std::string_view host) {
    host_ = ValidHost(host) ? std::string(host) : std::string();
    // True for an empty host too, since host_ stays empty; an invalid host clears host_, so the
    // comparison fails.
    return host_ == host;
}

bool JournalFile::Append(std::string_view command, bool durable) {
    if (stream_ == nullptr) return false;
    const std::string record = EncodeRecord(command, host_);
    Locked lock(stream_);
    uint64_t before = 0;
    // The size is read while the lock is held, so no other appender can move the end between this
    // size and the append.
    if (!lock.Held() || !SizeOf(stream_, before)) return false;
    if (plat::AppendBytes(stream_, record.data(), record.size()) && (!durable || plat::SyncFileData(stream_)))
        return true;
    // Whatever part of the record reached the file goes again.
    plat::TruncateFile(stream_, before);
    return false;
}

bool JournalFile::Sync() {
    return stream_ != nullptr && plat::SyncFileData(stream_);
}

}  // namespace journal
