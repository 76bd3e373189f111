// Which security descriptors keep a file to its owner: one table of SDDL strings, since Wine's
// own files cannot show another owner, inherited entries or a Users' entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <string>
#include <vector>

#include "recording/owner_only_windows.h"

namespace {

struct DescriptorCase {
    const char* name;
    // "<me>" stands for the SID of the user the test runs as.
    std::wstring sddl;
    // Part of the reason it is refused; empty when it keeps the file to its owner.
    std::string refused;
};

void PrintTo(const DescriptorCase& row, std::ostream* out) {
    *out << row.name;
}

// Another user of the same machine.
#define FOREIGN_TEXT "S-1-5-21-1004336348-1177238915-682003330-1001"
#define FOREIGN L"S-1-5-21-1004336348-1177238915-682003330-1001"

const DescriptorCase kDescriptors[] = {
    {"OwnerAlone", L"O:<me>D:P(A;;FA;;;<me>)", ""},
    {"WithSystemAndAdministrators", L"O:<me>D:P(A;;FA;;;<me>)(A;;FA;;;SY)(A;;FA;;;BA)", ""},
    {"OwnedByTheAdministrators", L"O:BAD:P(A;;FA;;;<me>)(A;;FA;;;BA)", ""},
    {"OwnedBySystem", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;<me>)", ""},
    {"EmptyList", L"O:<me>D:P", ""},
    {"DenyForEveryone", L"O:<me>D:P(D;;FA;;;WD)(A;;FA;;;<me>)", ""},
    {"ForFilesMadeInsideOnly", L"O:<me>D:(A;OICIIO;FA;;;BU)(A;;FA;;;<me>)", ""},
    {"AttributesForEveryone", L"O:<me>D:P(A;;FA;;;<me>)(A;;0x80;;;WD)", ""},
    // The owner knows the token and may change the list at any time.
    {"ForeignOwnerGrantingUsRead", L"O:" FOREIGN L"D:P(A;;FA;;;" FOREIGN L")(A;;FR;;;<me>)",
     "belongs to " FOREIGN_TEXT},
    {"ForeignOwnerOfOursAlone", L"O:" FOREIGN L"D:P(A;;FA;;;<me>)", "belongs to " FOREIGN_TEXT},
    {"UsersRead", L"O:<me>D:P(A;;FA;;;<me>)(A;;FR;;;BU)", "Users beside its owner"},
    {"UsersReadAsTheFirstEntry", L"O:<me>D:P(A;;FR;;;BU)(A;;FA;;;<me>)", "Users beside its owner"},
    {"AuthenticatedUsersRead", L"O:<me>D:P(A;;FA;;;<me>)(A;;FR;;;AU)",
     "Authenticated Users beside its owner"},
    {"EveryoneRead", L"O:<me>D:P(A;;FA;;;<me>)(A;;FR;;;WD)", "Everyone beside its owner"},
    {"InheritedUsersRead", L"O:<me>D:AI(A;;FA;;;<me>)(A;ID;FR;;;BU)", "Users beside its owner"},
    // Whom the deny reaches depends on groups the check does not follow.
    {"DenyBeforeAnAllowingEntry", L"O:<me>D:P(D;;FR;;;BU)(A;;FR;;;BU)(A;;FA;;;<me>)",
     "Users beside its owner"},
    // Whoever may delete it may put another file in its place.
    {"UsersMayDelete", L"O:<me>D:P(A;;FA;;;<me>)(A;;SD;;;BU)", "Users beside its owner"},
    {"UsersMayChangeTheList", L"O:<me>D:P(A;;FA;;;<me>)(A;;WD;;;BU)", "Users beside its owner"},
    {"UsersMayTakeIt", L"O:<me>D:P(A;;FA;;;<me>)(A;;WO;;;BU)", "Users beside its owner"},
    {"UsersGenericAll", L"O:<me>D:P(A;;FA;;;<me>)(A;;GA;;;BU)", "Users beside its owner"},
    {"UsersAppend", L"O:<me>D:P(A;;FA;;;<me>)(A;;0x4;;;BU)", "Users beside its owner"},
    {"NoListAtAll", L"O:<me>", "has no access list"},
    {"NoOwner", L"D:P(A;;FA;;;<me>)", "has no owner"},
    // An audit entry where access is decided: not understood, so not taken for harmless.
    {"EntryOfAnotherKind", L"O:<me>D:P(A;;FA;;;<me>)(AU;SA;FR;;;BU)", "of a kind"},
};

std::wstring userSid(void* user) {
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(static_cast<PSID>(user), &text);
    std::wstring sid = text != nullptr ? text : L"";
    LocalFree(text);
    return sid;
}

class OwnerRules : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(OwnerRules, RefuseWhatAnotherAccountMayUse) {
    std::vector<unsigned char> storage;
    void* user = recording::processUser(storage);
    ASSERT_NE(user, nullptr);
    std::wstring sddl = GetParam().sddl;
    for (std::size_t at; (at = sddl.find(L"<me>")) != std::wstring::npos;) {
        sddl.replace(at, 4, userSid(user));
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr),
              0)
        << "error " << GetLastError();
    const std::string why = recording::whyNotOwnersOnly(descriptor, user);
    LocalFree(descriptor);
    if (GetParam().refused.empty()) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_THAT(why, ::testing::HasSubstr(GetParam().refused));
    }
}

// A present but null list allows everyone everything (Wine's SDDL parser makes an empty list of
// "D:NO_ACCESS_CONTROL", so the descriptor is made by hand).
TEST(OwnerRule, NullListAllowsEveryone) {
    std::vector<unsigned char> storage;
    void* user = recording::processUser(storage);
    ASSERT_NE(user, nullptr);
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_NE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION), 0);
    ASSERT_NE(SetSecurityDescriptorOwner(&descriptor, static_cast<PSID>(user), FALSE), 0);
    ASSERT_NE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE), 0);
    EXPECT_THAT(recording::whyNotOwnersOnly(&descriptor, user),
                ::testing::HasSubstr("has no access list"));
}

INSTANTIATE_TEST_SUITE_P(Windows, OwnerRules, ::testing::ValuesIn(kDescriptors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
