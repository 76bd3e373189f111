// The host's configuration reader: integers from INI files, as the Windows profile reader gives.
#include "host/framework/profile_int.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"

unsigned int zelGetPrivateProfileInt(const std::string& section, const std::string& key,
                                     int defaultValue, const std::string& file) {
    calljournal::call("zelGetPrivateProfileInt", section, key, defaultValue, file);
    return calljournal::answered("zelGetPrivateProfileInt",
                                 hoststandin::profileInt(section, key, defaultValue, file));
}
