// Pieces shared by the Win32 platform files: the Windows headers with their
// macros tamed, and the current user's identity for owner-only objects.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace plat::win32 {

// The SID of the user this process runs as, in its "S-1-5-..." text form;
// empty when it cannot be read.
const std::string& CurrentUserSidText();
// Whether sid is the SID of the user this process runs as.
bool IsCurrentUser(PSID sid);

// Security attributes that admit the current user alone: the object is
// owned by that user and its DACL, protected from inheritance, grants that
// user full access and nobody else anything. Handles are not inheritable.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // Null when the descriptor could not be built; callers then refuse to
    // create the object rather than create it open to everyone.
    SECURITY_ATTRIBUTES* Attributes() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Whether the kernel object behind handle is owned by the current user.
bool OwnedByCurrentUser(HANDLE handle);

// An environment variable of the process; empty when unset.
std::string EnvironmentValue(const char* name);

}  // namespace plat::win32
