// The device's GBK texts as UTF-8, for the terminal and for JSON.
#pragma once

#include <string>

// Never throws: a byte that starts no GBK character becomes U+FFFD and the rest is kept.
std::string gbkToUtf8(const std::string& gbk);
