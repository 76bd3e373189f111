// The values the module exchanges with the host, under the module's own names: the host's headers
// declare the types and operations, but the module relies on these numbers alone, whatever the
// host calls them.
#pragma once

#include "host/hardware.h"

// The card types the reader serves.
constexpr HW_CARD_TYPE kIdentityCardType = static_cast<HW_CARD_TYPE>(1);
constexpr HW_CARD_TYPE kIcCardType = static_cast<HW_CARD_TYPE>(7);

// The device's kind: a reader of second-generation identity cards.
constexpr HW_READER_TYPE kIdentityReaderType = static_cast<HW_READER_TYPE>(4);

// The function codes the device offers.
constexpr HW_FUNCTION kReadCardFunction = static_cast<HW_FUNCTION>(0);
constexpr HW_FUNCTION kReadIcFunction = static_cast<HW_FUNCTION>(4);
constexpr HW_FUNCTION kReadUidFunction = static_cast<HW_FUNCTION>(5);

// The block number of ItfCardReaderIC::read that asks for the card's serial number instead of a
// data block.
constexpr int kIcSerialNumberBlock = -1;

// AllMessageBox's kind of a question, its button set and its answers (the button pressed).
constexpr int kMessageBoxQuestion = 3;
constexpr int kMessageBoxYesNo = 4;
constexpr int kMessageBoxOk = 1;
constexpr int kMessageBoxYes = 6;
constexpr int kMessageBoxNo = 7;

// Sent after a successful second-generation identity card read. `param` carries the address of
// a CardReadEvent, `data` the address of the card record.
constexpr int HW_EVENT_2ND_CARD_READ = 1002;

class IHardware;
class ItfCardReader2nd;

// The payload of HW_EVENT_2ND_CARD_READ: the device and the interface that read the card.
struct CardReadEvent {
    IHardware* hardware;
    ItfCardReader2nd* reader;
};
