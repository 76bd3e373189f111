// Files for their owner alone on Windows: the process's user, the rules a file's security
// descriptor must keep, and the descriptor such a file is made with.
#include "recording/owner_only_windows.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace recording {
namespace {

std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

// Reading or writing the data, deleting the file (and so making another in its place), and what
// would let an account give itself any of these.
constexpr ACCESS_MASK kReadChangeOrDelete = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                            GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | DELETE |
                                            WRITE_DAC | WRITE_OWNER;

}  // namespace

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

std::string accountName(void* sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, static_cast<PSID>(sid), name, &nameLength, domain, &domainLength,
                          &use) != 0) {
        return utf8(domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : std::wstring(name));
    }
    wchar_t* sidText = nullptr;
    if (ConvertSidToStringSidW(static_cast<PSID>(sid), &sidText) == 0) {
        return "an unknown account";
    }
    const std::string text = utf8(sidText);
    LocalFree(sidText);
    return text;
}

bool trustedAccount(void* sid, void* user) {
    return sid != nullptr && IsValidSid(static_cast<PSID>(sid)) &&
           ((user != nullptr && EqualSid(static_cast<PSID>(sid), static_cast<PSID>(user)) != 0) ||
            IsWellKnownSid(static_cast<PSID>(sid), WinLocalSystemSid) != 0 ||
            IsWellKnownSid(static_cast<PSID>(sid), WinBuiltinAdministratorsSid) != 0);
}

std::string whyNotOwnersOnly(void* descriptor, void* user) {
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (descriptor == nullptr ||
        GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) == 0 || owner == nullptr) {
        return "has no owner that can be read";
    }
    if (!trustedAccount(owner, user)) {
        return "belongs to " + accountName(owner) +
               ", not to this program's user, the Administrators or SYSTEM";
    }
    BOOL present = FALSE;
    PACL list = nullptr;
    BOOL listDefaulted = FALSE;
    if (GetSecurityDescriptorDacl(descriptor, &present, &list, &listDefaulted) == 0) {
        return "has an access list that cannot be read";
    }
    if (present == FALSE || list == nullptr) {
        return "has no access list, so everyone may read it";
    }
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (GetAce(list, index, &entry) == 0) {
            return "has an access list that cannot be read";
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // A deny entry narrows only, and one for files made inside applies to none here; an
        // allowing one that a deny entry before it narrows is refused all the same, since whom
        // the deny reaches depends on groups this check does not follow.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return "has an access list with entries of a kind this program does not check";
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = &allowed->SidStart;
        if ((allowed->Mask & kReadChangeOrDelete) != 0 && !trustedAccount(sid, user)) {
            return "may be read, written or deleted by " + accountName(sid) + " beside its owner";
        }
    }
    return std::string();
}

std::string whyNotOwnFile(void* handle, void* user) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return "cannot be examined";
    }
    if ((information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0 ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        return "is no regular file";
    }
    if (information.nNumberOfLinks != 1) {
        return "has another name, a hard link";
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "has an owner that cannot be read";
    }
    const std::string why = trustedAccount(owner, user)
                                ? std::string()
                                : "belongs to " + accountName(owner) +
                                      ", not to this program's user, the Administrators or SYSTEM";
    LocalFree(descriptor);
    return why;
}

OwnerOnlySecurity::OwnerOnlySecurity() : descriptor_(sizeof(SECURITY_DESCRIPTOR)) {
    PSID owner = static_cast<PSID>(processUser(user_));
    if (owner == nullptr) {
        return;
    }
    userSid_ = owner;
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
