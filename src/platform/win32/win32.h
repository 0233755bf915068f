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

#include <accctrl.h>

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

// Whether the object behind handle (a kernel object, or a file with
// SE_FILE_OBJECT) is owned by the current user. The handle needs
// READ_CONTROL.
bool OwnedByCurrentUser(HANDLE handle, SE_OBJECT_TYPE type = SE_KERNEL_OBJECT);
// Whether the object's DACL grants access to the current user alone: a null
// DACL, or one that allows any other SID anything, does not. SYSTEM, which
// may open every object anyway and is listed on most files, is no other
// user. The handle needs READ_CONTROL.
bool AdmitsCurrentUserAlone(HANDLE handle, SE_OBJECT_TYPE type = SE_KERNEL_OBJECT);
// Replaces the object's DACL with one, protected from inheritance, that
// grants the current user full access and nobody else anything. The handle
// needs WRITE_DAC.
bool RestrictToCurrentUser(HANDLE handle, SE_OBJECT_TYPE type = SE_KERNEL_OBJECT);

// An environment variable of the process; empty when unset.
std::string EnvironmentValue(const char* name);

}  // namespace plat::win32
