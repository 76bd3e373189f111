// The host's message boxes, answered by the handler that the embedding program installs.
#include <mutex>

#include "host/framework/host_state.h"
#include "host/framework/standin.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"

namespace {

std::mutex handlerLock;
hoststandin::MessageBoxHandler handler;

// Without a handler nobody can press a button: 0 is no button at all.
int show(const std::string& text, bool question) {
    hoststandin::MessageBoxHandler current;
    {
        std::lock_guard<std::mutex> lock(handlerLock);
        current = handler;
    }
    // A box blocks until it is answered, so the lock is not held meanwhile.
    return current ? current(text, question) : 0;
}

}  // namespace

int AllMessageBox(const std::string& text, int style, int owner) {
    calljournal::call("AllMessageBox", text, style, owner);
    return calljournal::answered("AllMessageBox", show(text, false));
}

int AllMessageBox(int kind, const std::string& text, int buttons, int owner) {
    calljournal::call("AllMessageBox", kind, text, buttons, owner);
    return calljournal::answered("AllMessageBox", show(text, true));
}

namespace hoststandin {

void setMessageBoxHandler(MessageBoxHandler replacement) {
    std::lock_guard<std::mutex> lock(handlerLock);
    handler = std::move(replacement);
}

void resetMessageBoxHandler() {
    setMessageBoxHandler(MessageBoxHandler());
}

}  // namespace hoststandin
