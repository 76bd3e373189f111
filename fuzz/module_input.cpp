// Reads the module fuzzer's input byte by byte; a byte past the end reads as 0.
#include "fuzz/module_input.h"

#include <algorithm>
#include <iterator>

namespace modulefuzz {
namespace {

// A cursor over memory it does not own: the caller's buffer must outlive it. next_ moves only
// forward and never passes end_.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : next_(data), end_(data + size) {}

    std::uint8_t byte() { return next_ < end_ ? *next_++ : 0; }

    // The first byte read is the lowest, so 0x34 0x12 gives 0x1234. Widening to 32 bits before the
    // shift keeps a fourth byte of 0x80 or more out of the sign bit of an int; count must not
    // exceed 4.
    std::uint32_t littleEndian(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value |= std::uint32_t{byte()} << (8 * i);
        }
        return value;
    }

    // Clamped to what is left, so the result can be shorter than count; unlike byte(), it adds no
    // zeros.
    std::vector<unsigned char> take(std::size_t count) {
        const std::size_t taken = std::min(count, static_cast<std::size_t>(end_ - next_));
        std::vector<unsigned char> bytes(next_, next_ + taken);
        next_ += taken;
        return bytes;
    }

    // Leaves the cursor at the end, so anything read after it would get zeros or nothing.
    std::string rest() {
        std::string text(next_, end_);
        next_ = end_;
        return text;
    }

private:
    const std::uint8_t* next_;
    const std::uint8_t* end_;
};

// The SDK calls of a card read whose answers the input may force, in the order of its bits.
const char* const kAnswered[] = {"Authenticate",  "ReadBaseMsg",     "ReadBaseMsgPhoto",
                                 "ReadNewAppMsg", "SDT_ReadMngInfo", "Routon_IC_HL_ReadCardSN"};
// The SDK calls whose buffers the input may write, in the order of its bits.
const char* const kBuffered[] = {"ReadBaseMsg", "ReadBaseMsgPhoto", "ReadNewAppMsg",
                                 "SDT_ReadMngInfo", "Routon_IC_HL_ReadCardSN"};

// A length of 0x8005 followed by 0x41 makes five bytes of 0x41, so a few input bytes can give a
// long buffer.
constexpr std::uint32_t kFillMark = 0x8000;

// Indexed by a two-bit value, so it needs all four entries.
const sdtsim::IdentityCard::Portrait kPortraitPlaces[] = {
    sdtsim::IdentityCard::Portrait::CurrentDirectory,
    sdtsim::IdentityCard::Portrait::DeviceDirectory,
    sdtsim::IdentityCard::Portrait::None,
    sdtsim::IdentityCard::Portrait::CurrentDirectory,
};

// Indexed by switch bit, so the order matters; the assertion below checks only the number of keys.
const char* const kSwitchKeys[] = {
    "simple-read-enabled", "read-2nd-id-with-2nd", "read-ic-by-type-enabled",
    "uid-read-2nd-ic",     "uid-read-ic",          "uid-read-2nd"};
static_assert(std::size(kSwitchKeys) == kSwitchBits, "a key for every switch bit");

}  // namespace

std::string Switches::configFile() const {
    std::string file = "[common]\n";
    for (unsigned bit = 0; bit < kSwitchBits; ++bit) {
        file += std::string(kSwitchKeys[bit]) + (on(static_cast<SwitchBit>(bit)) ? "=1\n" : "=0\n");
    }
    return file;
}

// n = 0 gives block -1 and n = 15 gives -16, so a serial read is always negative and a data block
// never is.
int Call::block() const {
    const int n = static_cast<int>(callers);
    return kind == CallKind::ReadSerial ? -1 - n : n;
}

std::string Call::describe() const {
    const char* const names[] = {"readCard(type 1)", "readCard(type 7)", "readCard(type 2)",
                                 "readUID",          "read(serial)",     "read(data block)"};
    std::string text = names[static_cast<int>(kind)];
    text += " with " + std::to_string(callers) + " caller's entries";
    if (kind == CallKind::ReadSerial || kind == CallKind::ReadBlock) {
        text += ", block " + std::to_string(block());
    } else if (showMessage) {
        text += ", messages allowed";
    }
    return text;
}

Input readInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    Input input;
    const std::uint8_t switches = bytes.byte();
    input.switches.bits = switches & ((1u << kSwitchBits) - 1);
    input.started = (switches >> kSwitchBits & 1u) != 0;

    const std::uint8_t card = bytes.byte();
    // A braced list is evaluated left to right, so the calls keep the order of the input's bytes.
    const std::uint8_t calls[] = {bytes.byte(), bytes.byte(), bytes.byte(), bytes.byte()};
    for (std::uint8_t call : calls) {
        const unsigned kind = call & 7u;
        // Kinds 6 and 7 add no call. A byte of 0x3B gives kind 3 with showMessage set and three
        // caller's entries.
        if (kind <= static_cast<unsigned>(CallKind::ReadBlock)) {
            input.calls.push_back({static_cast<CallKind>(kind), (call & 8u) != 0,
                                   static_cast<std::size_t>(call >> 4)});
        }
    }

    // Its card must be an identity card, since the std::get below throws on any other.
    input.scenario = sdtsim::builtInScenario();
    const std::uint8_t answered = bytes.byte();
    for (std::size_t i = 0; i < std::size(kAnswered); ++i) {
        if ((answered >> i & 1u) != 0) {
            input.scenario.answers[kAnswered[i]] = static_cast<int>(bytes.littleEndian(4));
        }
    }
    const std::uint8_t buffered = bytes.byte();
    for (std::size_t i = 0; i < std::size(kBuffered); ++i) {
        if ((buffered >> i & 1u) == 0) {
            continue;
        }
        const std::uint32_t length = bytes.littleEndian(2);
        // A length of 0 still stores an empty buffer, which differs from having no entry. 0x8000
        // stores one too, but also uses up its fill byte.
        input.scenario.buffers[kBuffered[i]] =
            length < kFillMark ? bytes.take(length)
                               : std::vector<unsigned char>(length - kFillMark, bytes.byte());
    }

    // The card is built last because its text takes all the bytes that remain.
    switch (card & 3u) {
        case 0:
            input.scenario.card = std::monostate{};
            break;
        case 2:
            input.scenario.card = sdtsim::IcCard{bytes.rest()};
            break;
        default: {
            auto& identity = std::get<sdtsim::IdentityCard>(input.scenario.card);
            identity.idNumber = bytes.rest();
            identity.portrait = kPortraitPlaces[card >> 2 & 3u];
        }
    }
    return input;
}

}  // namespace modulefuzz
