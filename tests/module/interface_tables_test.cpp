// The order of every interface table, which is the binary interface the host was compiled against.
//
// On the Itanium C++ ABI (g++ and clang) a pointer to a virtual member function holds one plus
// the byte offset of its slot in the table; the two slots 0 and 1 hold the destructor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "module/hardware_IDR210.h"

namespace {

template <typename Member>
std::ptrdiff_t slotOf(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(void*), "Itanium member function pointer");
    std::uintptr_t raw = 0;
    std::memcpy(&raw, &member, sizeof(raw));
    EXPECT_EQ(raw % 2, 1u) << "not a virtual member function";
    return static_cast<std::ptrdiff_t>((raw - 1) / sizeof(void*));
}

using Accessor = CCardAccessor_IDR210;

TEST(InterfaceTables, MainTableKeepsTheHostsOrder) {
    const std::ptrdiff_t slots[] = {
        slotOf(static_cast<int (IHardware::*)(const std::string&, std::list<IFunction*>&)>(
            &IHardware::getInterface)),
        slotOf(
            static_cast<IFunction* (IHardware::*)(const std::string&)>(&IHardware::getInterface)),
        slotOf(&IHardware::initialize),
        slotOf(&IHardware::terminate),
        slotOf(&IHardware::isFunctionEnabled),
        slotOf(&IHardware::check),
        slotOf(&IHardware::repair),
        slotOf(&IHardware::getDeviceUniqueID),
        slotOf(&IHardware::initialize_impl),
        slotOf(&IHardware::terminate_impl),
        slotOf(&IHardware::beep),
        slotOf(&IHardware::getHardwareType),
        slotOf(static_cast<std::string (IHardware::*)() const>(&IHardware::getHardwareName)),
        slotOf(&IHardware::getSupportedCardType),
        // The accessor's own entry follows the inherited ones only while it is declared before
        // the reader interfaces' overrides, which g++ also gives entries of this table.
        slotOf(static_cast<std::string (Accessor::*)()>(&Accessor::getHardwareName)),
    };
    for (std::size_t entry = 0; entry < std::size(slots); ++entry) {
        EXPECT_EQ(slots[entry], static_cast<std::ptrdiff_t>(entry + 2))
            << "table entry " << entry + 2;
    }
}

TEST(InterfaceTables, IcCardTableKeepsTheHostsOrder) {
    const std::ptrdiff_t slots[] = {
        slotOf(&ItfCardReaderIC::readUID),      slotOf(&ItfCardReaderIC::read),
        slotOf(&ItfCardReaderIC::write),        slotOf(&ItfCardReaderIC::password),
        slotOf(&ItfCardReaderIC::beep),         slotOf(&ItfCardReaderIC::getDeviceUniqueID),
        slotOf(&ItfCardReaderIC::getErrorInfo),
    };
    for (std::size_t entry = 0; entry < std::size(slots); ++entry) {
        EXPECT_EQ(slots[entry], static_cast<std::ptrdiff_t>(entry + 2))
            << "table entry " << entry + 1;
    }
}

TEST(InterfaceTables, IdentityCardTableKeepsTheHostsOrder) {
    const std::ptrdiff_t slots[] = {
        slotOf(&ItfCardReader2nd::readUID),         slotOf(&ItfCardReader2nd::readCard),
        slotOf(&ItfCardReader2nd::scanImg),         slotOf(&ItfCardReader2nd::getTotalFileName),
        slotOf(&ItfCardReader2nd::getHeadFileName),
    };
    for (std::size_t entry = 0; entry < std::size(slots); ++entry) {
        EXPECT_EQ(slots[entry], static_cast<std::ptrdiff_t>(entry + 2))
            << "table entry " << entry + 1;
    }
}

}  // namespace
