// The ten-digit serial-number texts of IC cards and identity cards, formed from the SDK's buffers.
#pragma once

#include <array>
#include <string>

#include "sdk/sdt_protocol.h"

namespace serialnumbers {

// The buffer Routon_IC_HL_ReadCardSN writes the IC card's hexadecimal serial number into.
using IcSerialBuffer = std::array<char, sdt::kIcSerialBufferSize>;
// The buffer SDT_ReadMngInfo fills with the identity card's management information.
using ManagementInfo = std::array<unsigned char, sdt::kManagementInfoSize>;

// The IC card's serial number, its first eight hexadecimal digits read with the bytes reversed,
// as ten decimal digits; empty when the buffer holds no text.
std::string icSerialText(const IcSerialBuffer& buffer);

// The identity card's serial number, bytes 4 to 7 of `info` most significant first, as ten
// decimal digits; empty unless `result` is sdt::kResultOk.
std::string identitySerialText(int result, const ManagementInfo& info);

}  // namespace serialnumbers
