// Stand-in for ACE's time value in the layout unit: the hardware base names it in a signature.
#pragma once

class ACE_Time_Value {
    long seconds_;
    long microseconds_;
};
