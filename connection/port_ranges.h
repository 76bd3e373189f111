// The port numbers the reader is searched on, as the SDK's InitComm and the host's registry of
// taken ports number them.
#pragma once

namespace ports {

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 16;
constexpr int kFirstUsbPort = 1001;
constexpr int kLastUsbPort = 1016;
// Numbers from here up are USB ports in the host's registry; the number itself is no port.
constexpr int kUsbBoundary = 1000;

}  // namespace ports
