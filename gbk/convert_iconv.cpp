// Conversions between UTF-8 and GBK through the C library's iconv.
#include <errno.h>
#include <iconv.h>

#include <stdexcept>
#include <string>

#include "gbk/gbk.h"

namespace gbk {
namespace {

// One conversion descriptor per call: iconv keeps shift state in it, so it is never shared.
class Converter {
public:
    Converter(const char* to, const char* from) : descriptor_(iconv_open(to, from)) {
        if (descriptor_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to);
        }
    }
    ~Converter() { iconv_close(descriptor_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much of the input as it can and leaves `input` at the first byte it could
    // not convert; answers false there, true when all of it went.
    bool convert(const char*& input, std::size_t& inputLeft, std::string& output) {
        char chunk[256];
        while (inputLeft > 0) {
            char* in = const_cast<char*>(input);
            char* out = chunk;
            std::size_t outLeft = sizeof chunk;
            const std::size_t result = iconv(descriptor_, &in, &inputLeft, &out, &outLeft);
            const int error = errno;
            input = in;
            output.append(chunk, out);
            if (result == static_cast<std::size_t>(-1) && error != E2BIG) {
                return false;
            }
        }
        return true;
    }

private:
    iconv_t descriptor_;
};

}  // namespace

std::string fromUtf8(const std::string& utf8) {
    Converter converter("GBK", "UTF-8");
    const char* input = utf8.data();
    std::size_t left = utf8.size();
    std::string gbk;
    if (!converter.convert(input, left, gbk)) {
        throw std::runtime_error(
            "not convertible to GBK: invalid UTF-8 or a character GBK lacks, "
            "at byte " +
            std::to_string(utf8.size() - left));
    }
    return gbk;
}

std::string toUtf8(const std::string& gbk) {
    Converter converter("UTF-8", "GBK");
    const char* input = gbk.data();
    std::size_t left = gbk.size();
    std::string utf8;
    while (!converter.convert(input, left, utf8)) {
        utf8 += "\xEF\xBF\xBD";
        ++input;
        --left;
    }
    return utf8;
}

}  // namespace gbk
