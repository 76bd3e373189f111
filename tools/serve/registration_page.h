// The registration page that `idr210 serve` answers GET / with: plain HTML, CSS and JavaScript,
// no external resource, its labels in the language the browser asks for.
#pragma once

#include <string>
#include <string_view>

namespace page {

enum class Language { kChinese, kEnglish };

// The language of an Accept-Language header: Chinese when, of the ranges naming Chinese (zh…) or
// English (en…), the one of the highest weight above 0 (the first of equal ones) is Chinese;
// English otherwise, a missing or malformed header too.
Language languageFor(std::string_view acceptLanguage);

// The tag the page declares itself in: "zh-CN" or "en".
std::string tagOf(Language language);

// The page with its labels and messages in `language`; the card's texts it shows stay as read.
std::string registrationPage(Language language);

}  // namespace page
