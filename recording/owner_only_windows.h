// Files that hold a person's data or a secret on Windows, for their owner alone: the recording
// SDK library's recording, the command-line host's anonymised copy of it and its token files.
#pragma once

#include <string>
#include <vector>

namespace recording {

// The SID of the user the process runs as, in `storage`; null when the token cannot be read.
void* processUser(std::vector<unsigned char>& storage);

// An account's name as the system gives it ("DESK\clerk", "Everyone"), else its SID's text, in
// UTF-8.
std::string accountName(void* sid);

// Whether `sid` is `user`, the Administrators or SYSTEM: the accounts that may own such a file,
// the last two because they can take any file anyway.
bool trustedAccount(void* sid, void* user);

// Why the file whose SECURITY_DESCRIPTOR is `descriptor` is not its owner's alone, for `user`,
// the user the process runs as; empty when it is. Refused: an owner other than a trusted account;
// no access list (which allows everyone everything); an entry that allows another account to read
// or write the data, delete the file, or change its access list or owner, inherited or not, also
// when a deny entry comes before it; an entry of a kind not understood. Deny entries and entries
// only for files made inside a folder allow nothing here. A pure function of the descriptor, so
// that any access list can be tried as an SDDL string.
std::string whyNotOwnersOnly(void* descriptor, void* user);

// Why the file open at `handle` (with READ_CONTROL) may not hold such data; empty when it may:
// only a regular file (no folder, device or reparse point) of one name, whose owner is a trusted
// account, as a file of this user's is on POSIX systems.
std::string whyNotOwnFile(void* handle, void* user);

// The security descriptor of a file its owner alone may use: an access list with one entry, every
// right for the user the process runs as, protected from the entries its folder passes on.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // False when the process's user or the list could not be had.
    bool valid() const { return list_ != nullptr; }
    // A SECURITY_DESCRIPTOR and its ACL.
    void* descriptor() { return descriptor_.data(); }
    void* list() const { return list_; }
    // The SID of the user the process runs as.
    void* user() const { return userSid_; }

private:
    std::vector<unsigned char> user_;
    void* userSid_ = nullptr;
    std::vector<unsigned char> descriptor_;
    void* list_ = nullptr;
};

}  // namespace recording
