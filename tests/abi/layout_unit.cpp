// What clang compiles to lay out the interface tables: the accessor's header alone, on the
// stand-ins of standins/. A virtual call makes clang compute every table of the accessor.
#include "module/hardware_IDR210.h"

std::string hardwareNameOf(CCardAccessor_IDR210& accessor) {
    return accessor.getHardwareName();
}
