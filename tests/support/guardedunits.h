// UTF-16 units that end right where a page that may not be read begins: a
// reader that goes one unit past them takes a fault instead of reading on
// unnoticed.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace testsupport {

class GuardedUnits {
public:
    explicit GuardedUnits(const std::u16string& units) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED || units.size() * 2 > page_) {
            ADD_FAILURE() << "no guarded pages";
            return;
        }
        base_ = static_cast<char*>(map);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) ADD_FAILURE() << "no guard page";
        data_ = reinterpret_cast<char16_t*>(base_ + page_ - units.size() * 2);
        std::memcpy(data_, units.data(), units.size() * 2);
    }
    ~GuardedUnits() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    GuardedUnits(const GuardedUnits&) = delete;
    GuardedUnits& operator=(const GuardedUnits&) = delete;

    const char16_t* Data() const { return data_; }

private:
    size_t page_ = 0;
    char* base_ = nullptr;
    char16_t* data_ = nullptr;
};

}  // namespace testsupport
