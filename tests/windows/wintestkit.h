// Windows pieces of the Windows suites: registry values set for a test and
// restored afterwards, and security descriptors read back.
#pragma once

#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

#include "testsupport.h"
#include "win32/userregistry.h"

namespace wintest {

// The user of this process.
inline std::vector<unsigned char> CurrentUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

// The user of this process in its "S-1-5-..." form; empty when unreadable.
inline std::string CurrentUserSid() {
    std::vector<unsigned char> user = CurrentUser();
    char* text = nullptr;
    if (user.empty() || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
        return std::string();
    std::string sid(text);
    LocalFree(text);
    return sid;
}

inline std::string Sddl(PSECURITY_DESCRIPTOR descriptor) {
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
        return "?";
    std::string result(text);
    LocalFree(text);
    return result;
}

inline std::string OwnerOnlyProblem(PSECURITY_DESCRIPTOR descriptor) {
    std::vector<unsigned char> user = CurrentUser();
    if (user.empty()) return "no user";
    PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr || !EqualSid(owner, me))
        return "owner is not the user";
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return "no DACL (open to everyone)";
    // SYSTEM, which may open every file anyway, is tolerated beside the user:
    // Wine lists it for every file whose descriptor it cannot store.
    BYTE systemSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemSid;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize);
    bool userAllowed = false;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return "unreadable entry";
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return "an entry is not an allowing one";
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if (EqualSid(sid, me)) userAllowed = true;
        else if (!EqualSid(sid, systemSid)) return "an entry admits someone else";
    }
    return userAllowed ? std::string() : "the user is not admitted";
}

// "" when the descriptor admits the current user alone (the owner, and a
// DACL of allowing entries for that user only); otherwise what is wrong.
inline std::string OwnerOnlyFault(PSECURITY_DESCRIPTOR descriptor) {
    std::string fault = OwnerOnlyProblem(descriptor);
    return fault.empty() ? fault : fault + " in " + Sddl(descriptor);
}

inline std::string KernelObjectFault(HANDLE handle) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return "security unreadable";
    std::string fault = OwnerOnlyFault(descriptor);
    LocalFree(descriptor);
    return fault;
}

inline std::string FileFault(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return "security unreadable";
    std::string fault = OwnerOnlyFault(descriptor);
    LocalFree(descriptor);
    return fault;
}

// Windows path of a path that may use '/'.
inline std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The Windows form of an absolute Linux path: drive Z: is the Linux root.
inline std::string ZDrive(const std::string& linuxPath) {
    return "Z:" + Backslashed(linuxPath);
}

}  // namespace wintest
