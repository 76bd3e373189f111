#include "recording/owner_only_windows.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

namespace recording {

void* processUser(std::vector<unsigned char>& storage) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    storage.resize(size);
    const bool read =
        size > 0 && GetTokenInformation(token, TokenUser, storage.data(), size, &size);
    CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid : nullptr;
}

OwnerOnlySecurity::OwnerOnlySecurity() : descriptor_(sizeof(SECURITY_DESCRIPTOR)) {
    PSID owner = static_cast<PSID>(processUser(user_));
    if (owner == nullptr) {
        return;
    }
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(owner);
    PACL list = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &list) != ERROR_SUCCESS) {
        return;
    }
    list_ = list;
    InitializeSecurityDescriptor(descriptor(), SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(descriptor(), TRUE, list, FALSE);
    SetSecurityDescriptorControl(descriptor(), SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    LocalFree(list_);
}

}  // namespace recording
