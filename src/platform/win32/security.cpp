// The current user's identity and owner-only security descriptors on Win32.
#include "platform/win32/win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace plat::win32 {

namespace {

// The token user of this process, or empty.
std::vector<unsigned char> TokenUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // The first call, given no buffer, only reports the size TOKEN_USER needs; a size of zero
    // means even that failed, and any failure clears the buffer so callers see it empty.
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

std::string ReadSidText() {
    std::vector<unsigned char> user = TokenUser();
    if (user.empty()) return std::string();
    char* text = nullptr;
    // The text is allocated by the call and must be freed with LocalFree, which happens once it is
    // copied into result.
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
        return std::string();
    std::string result(text);
    LocalFree(text);
    return result;
}

// Owner: the user; DACL protected ("P"), one ACE granting generic all.
std::string OwnerOnlySddl(const std::string& sid) {
    return "O:" + sid + "D:P(A;;GA;;;" + sid + ")";
}

// Frees what the security functions hand out with LocalFree.
struct LocalMemory {
    ~LocalMemory() {
        if (pointer != nullptr) LocalFree(pointer);
    }
    void* pointer = nullptr;
};

}  // namespace

const std::string& CurrentUserSidText() {
    // Read once, on the first call; an empty result is kept as well, so a failed read is never
    // retried.
    static const std::string sid = ReadSidText();
    return sid;
}

bool IsCurrentUser(PSID sid) {
    std::vector<unsigned char> user = TokenUser();
    if (user.empty() || sid == nullptr || !IsValidSid(sid)) return false;
    return EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, sid) != FALSE;
}

OwnerOnlySecurity::OwnerOnlySecurity() {
    const std::string& sid = CurrentUserSidText();
    if (sid.empty()) return;
    // On failure descriptor_ is set back to null, so Attributes() answers null and the destructor
    // frees nothing; attributes_ is filled only on success.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(OwnerOnlySddl(sid).c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
}

bool OwnedByCurrentUser(HANDLE handle, SE_OBJECT_TYPE type) {
    PSID owner = nullptr;
    LocalMemory descriptor;
    // owner points into the descriptor that LocalMemory frees on return, so it is checked here,
    // inside this scope.
    if (GetSecurityInfo(handle, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor.pointer) != ERROR_SUCCESS)
        return false;
    return IsCurrentUser(owner);
}

bool AdmitsCurrentUserAlone(HANDLE handle, SE_OBJECT_TYPE type) {
    PACL dacl = nullptr;
    LocalMemory descriptor;
    if (GetSecurityInfo(handle, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor.pointer) != ERROR_SUCCESS ||
        dacl == nullptr)
        return false;
    // Denied entries only take access away and are skipped; any other kind of entry refuses, and
    // an allowed entry with an empty mask grants nothing. A DACL with no entries admits nobody and
    // passes.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if (allowed->Mask != 0 && !IsCurrentUser(sid) && !IsWellKnownSid(sid, WinLocalSystemSid)) return false;
    }
    return true;
}

bool RestrictToCurrentUser(HANDLE handle, SE_OBJECT_TYPE type) {
    OwnerOnlySecurity security;
    if (security.Attributes() == nullptr) return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into security's descriptor and is valid only while security lives, which lasts
    // through the SetSecurityInfo call.
    if (!GetSecurityDescriptorDacl(security.Attributes()->lpSecurityDescriptor, &present, &dacl, &defaulted) ||
        !present || dacl == nullptr)
        return false;
    return SetSecurityInfo(handle, type, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

std::string EnvironmentValue(const char* name) {
    char small[512];
    // When the value fits, the call returns its length without the terminator; when it does not,
    // it returns the size needed including it. A set but empty variable also returns zero and
    // reads as unset.
    DWORD length = GetEnvironmentVariableA(name, small, sizeof small);
    if (length == 0) return std::string();
    if (length < sizeof small) return std::string(small, length);
    std::string value(length, '\0');
    // For a 600-character value the first call returns 601; this call then returns 600, which
    // resize trims to. A result of 601 or more means the value grew between the calls.
    DWORD again = GetEnvironmentVariableA(name, value.data(), length);
    if (again == 0 || again >= length) return std::string();
    value.resize(again);
    return value;
}

}  // namespace plat::win32
