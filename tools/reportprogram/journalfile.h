// The report program's journal file: records appended whole and made
// durable, or not at all. Several programs (hosts sharing a log directory)
// may append to one journal; each append holds the file's lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace journal {

class JournalFile {
public:
    JournalFile() = default;
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Opens (or creates) the journal at path, refusing what OpenPrivateAppend
    // refuses, and cuts a torn tail -- a record a full disk or a killed
    // program left half written -- back to the last whole record, so that
    // later records are not appended behind it.
    bool Open(const std::string& path, plat::FileRefusal* refusal = nullptr);
    // Appends one record and, when durable, makes it durable before
    // returning. On failure the file is cut back to where it was: a
    // record is in the journal whole or not at all.
    bool Append(std::string_view command, bool durable = true);
    // Makes every record appended so far durable (one sync for a group of
    // appends made with durable false); false when it could not be.
    bool Sync();
    // The host id every later record carries (see journal.h); false, and
    // records carry none, when host is not a valid id.
    bool SetHost(std::string_view host);
    // Bytes the last Open cut from a torn tail.
    uint64_t CutAtOpen() const { return cutAtOpen_; }

private:
    bool CutTornTail();

    std::FILE* stream_ = nullptr;
    std::string host_;
    uint64_t cutAtOpen_ = 0;
};

}  // namespace journal
