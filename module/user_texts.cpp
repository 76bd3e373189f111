// Every text the module shows a person, and the rule that localises it.
#include "module/user_texts.h"

#include "host/host_utils.h"

namespace {

// Holds the module's user texts and picks the form in which each is shown. A UserText carries its
// own bytes with a unit and a number, and translateText either returns those bytes as they are or
// passes all three to translateCode. The texts are written as byte escapes, so they do not depend
// on the encoding this source is saved in.
constexpr int kSimplifiedChinese = 936;

}  // namespace

// Part of what translateCode is asked, not a path opened here; changing it changes the request for
// each text that names it.
const char kHeaderUnit[] = "D:\\work\\hardware\\hardware_IDR210\\hardware_IDR210.h";
const char kImplementationUnit[] = ".\\hardware_IDR210.cpp";

// 精伦IDR210
const UserText kHardwareName{kHeaderUnit, 70, "\xBE\xAB\xC2\xD7IDR210"};
// 二代身份证读卡器检测失败-打开端口失败。下次是否继续提示？
const UserText kPortFailureQuestion{
    kImplementationUnit, 121,
    "\xB6\xFE\xB4\xFA\xC9\xED\xB7\xDD\xD6\xA4\xB6\xC1\xBF\xA8\xC6\xF7\xBC\xEC\xB2\xE2\xCA\xA7"
    "\xB0\xDC-\xB4\xF2\xBF\xAA\xB6\xCB\xBF\xDA\xCA\xA7\xB0\xDC\xA1\xA3\xCF\xC2\xB4\xCE\xCA\xC7"
    "\xB7\xF1\xBC\xCC\xD0\xF8\xCC\xE1\xCA\xBE\xA3\xBF"};
// 指定的硬件不支持这种卡类型！
const UserText kUnsupportedCardType{
    kImplementationUnit, 231,
    "\xD6\xB8\xB6\xA8\xB5\xC4\xD3\xB2\xBC\xFE\xB2\xBB\xD6\xA7\xB3\xD6\xD5\xE2\xD6\xD6\xBF\xA8"
    "\xC0\xE0\xD0\xCD\xA3\xA1"};
// 二代身份证读卡器读卡失败，请插入证件或者取出证件再重新插入！
const UserText kIdentityReadFailed{
    kImplementationUnit, 363,
    "\xB6\xFE\xB4\xFA\xC9\xED\xB7\xDD\xD6\xA4\xB6\xC1\xBF\xA8\xC6\xF7\xB6\xC1\xBF\xA8\xCA\xA7"
    "\xB0\xDC\xA3\xAC\xC7\xEB\xB2\xE5\xC8\xEB\xD6\xA4\xBC\xFE\xBB\xF2\xD5\xDF\xC8\xA1\xB3\xF6"
    "\xD6\xA4\xBC\xFE\xD4\xD9\xD6\xD8\xD0\xC2\xB2\xE5\xC8\xEB\xA3\xA1"};
// 不支持的接口
const UserText kWriteNotSupported{kImplementationUnit, 495,
                                  "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xBD\xD3\xBF\xDA"};
// 不支持的接口
const UserText kPasswordNotSupported{kImplementationUnit, 506,
                                     "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xBD\xD3\xBF\xDA"};
// 未知错误！
const UserText kUnknownError{kImplementationUnit, 530, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3\xA3\xA1"};

std::string translateText(const UserText& text) {
    // Both conditions must hold: with 936 and 0 the stored bytes are returned, while 936 and 1, or
    // another language code, go to translateCode.
    if (g_systemLanguageCode == kSimplifiedChinese && g_enableTranslate == 0) {
        return text.text;
    }
    // The returned string copies the characters up to the first zero byte, so it does not depend
    // on translateCode's result staying alive.
    return translateCode(text.unit, text.line, text.text).c_str();
}
