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
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
        return std::string();
    std::string result(text);
    LocalFree(text);
    return result;
}

}  // namespace

const std::string& CurrentUserSidText() {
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
    // Owner: the user; DACL protected ("P"), one ACE granting generic all.
    std::string sddl = "O:" + sid + "D:P(A;;GA;;;" + sid + ")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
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

bool OwnedByCurrentUser(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool ours = IsCurrentUser(owner);
    LocalFree(descriptor);
    return ours;
}

std::string EnvironmentValue(const char* name) {
    char small[512];
    DWORD length = GetEnvironmentVariableA(name, small, sizeof small);
    if (length == 0) return std::string();
    if (length < sizeof small) return std::string(small, length);
    std::string value(length, '\0');
    DWORD again = GetEnvironmentVariableA(name, value.data(), length);
    if (again == 0 || again >= length) return std::string();
    value.resize(again);
    return value;
}

}  // namespace plat::win32
