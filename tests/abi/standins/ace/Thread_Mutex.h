// Stand-in for ACE's mutex in the layout unit: the hardware base holds one.
#pragma once

class ACE_Thread_Mutex {
    void* lock_;
};
