// GBK to UTF-8 through glibc's iconv, with U+FFFD for every byte that is not GBK.
#include "tools/gbk_text.h"

#include <iconv.h>

#include <cerrno>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

class Converter {
public:
    Converter() : handle_(iconv_open("UTF-8", "GBK")) {}
    ~Converter() {
        if (valid()) {
            iconv_close(handle_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// Without GBK in the C library the text can only be shown byte by byte: ASCII stays, the rest is
// marked, so the output is still valid UTF-8.
std::string asciiOnly(const std::string& text) {
    std::string out;
    for (const char byte : text) {
        if (static_cast<unsigned char>(byte) < 0x80) {
            out.push_back(byte);
        } else {
            out += kReplacement;
        }
    }
    return out;
}

}  // namespace

std::string gbkToUtf8(const std::string& gbk) {
    Converter converter;
    if (!converter.valid()) {
        return asciiOnly(gbk);
    }
    std::string out;
    // iconv never reads through its input pointer's constness, whatever its prototype says.
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char chunk[256];
    while (inLeft > 0) {
        char* next = chunk;
        std::size_t room = sizeof chunk;
        const std::size_t done = iconv(converter.get(), &in, &inLeft, &next, &room);
        out.append(chunk, static_cast<std::size_t>(next - chunk));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG) {
            continue;
        }
        // EILSEQ or EINVAL: one byte that starts no character (or a cut one at the end) is
        // replaced, and the conversion goes on with the byte after it.
        out += kReplacement;
        ++in;
        --inLeft;
    }
    return out;
}
