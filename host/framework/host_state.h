// The stand-in host's singletons and the parts of a fresh host, shared by the framework's sources.
#pragma once

class CEventManager;
class CHardwareMgr;

// Befriended by the host's managers, so the stand-in reaches them without recording a call.
struct HostStandinAccess {
    static CHardwareMgr& hardwareMgr();
    static CEventManager& eventManager();
    static void clearPortMarks();
    static void clearListeners();
};

namespace hoststandin {

void resetCardNames();
void resetLocalisation();
void resetMessageBoxHandler();
void resetUselessSet();

}  // namespace hoststandin
