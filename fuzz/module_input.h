// The module fuzzer's input, read into the device's switches, a reader scenario and the host's
// calls. The layout is described at the top of module_fuzzer.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/simulator/simulator.h"

namespace modulefuzz {

// The configuration switches the input sets, one bit each, in this order.
enum SwitchBit : unsigned {
    kSimpleRead,
    kAppendSerial,
    kIcByType,
    kUidIdentitySerial,
    kUidIcSerial,
    kUidIdentityNumber,
    kSwitchBits
};

struct Switches {
    unsigned bits = 0;

    bool on(SwitchBit bit) const { return (bits >> bit & 1u) != 0; }
    // The device configuration file that sets them.
    std::string configFile() const;
};

enum class CallKind { ReadIdentity, ReadIc, ReadOtherType, ReadUid, ReadSerial, ReadBlock };

// One call of the host, on a record that already holds `callers` entries of the caller's.
struct Call {
    CallKind kind = CallKind::ReadIdentity;
    bool showMessage = false;
    std::size_t callers = 0;

    // The block `read` is asked for: -1 - callers for the serial read, callers for a data block.
    int block() const;
    std::string describe() const;
};

struct Input {
    Switches switches;
    // The device is started before the calls and stopped after them.
    bool started = false;
    // The built-in reader with the input's card, forced answers and raw buffers.
    sdtsim::Scenario scenario;
    std::vector<Call> calls;
};

Input readInput(const std::uint8_t* data, std::size_t size);

}  // namespace modulefuzz
