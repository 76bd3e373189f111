// Files that hold a person's data on Windows, for their owner alone: the recording SDK library's
// recording and the command-line host's anonymised copy of it.
#pragma once

#include <vector>

namespace recording {

// The SID of the user the process runs as, in `storage`; null when the token cannot be read.
void* processUser(std::vector<unsigned char>& storage);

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

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> descriptor_;
    void* list_ = nullptr;
};

}  // namespace recording
