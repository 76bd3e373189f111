// The host's localisation: the language globals and translateCode with its installable translator.
#include <mutex>

#include "host/framework/host_state.h"
#include "host/framework/standin.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"

int g_systemLanguageCode = 936;
int g_enableTranslate = 0;

namespace {

std::mutex translatorLock;
hoststandin::Translator translator;

}  // namespace

std::string translateCode(const std::string& unit, int line, const std::string& text) {
    calljournal::call("translateCode", unit, line, text);
    hoststandin::Translator current;
    {
        std::lock_guard<std::mutex> lock(translatorLock);
        current = translator;
    }
    // Called without the lock, so a translator may itself install another one.
    return calljournal::answered("translateCode", current ? current(unit, line, text) : text);
}

namespace hoststandin {

void setTranslator(Translator replacement) {
    std::lock_guard<std::mutex> lock(translatorLock);
    translator = std::move(replacement);
}

void resetLocalisation() {
    g_systemLanguageCode = 936;
    g_enableTranslate = 0;
    setTranslator(Translator());
}

}  // namespace hoststandin
