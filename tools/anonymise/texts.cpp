// The texts the anonymiser replaces: the identity card's person, made up as one, and hanzi.
#include "tools/anonymise/texts.h"

#include <algorithm>
#include <cstdio>

#include "sdk/sdt_protocol.h"
#include "tools/anonymise/numbers.h"

namespace anonymiser {
namespace {

// "长期" in GBK: a card valid for life, which says nothing of the person.
const std::string kNoEnd = "\xB3\xA4\xC6\xDA";

// A person's made-up identity: the ID number's birth date and sex decide the other fields'.
struct Person {
    std::string idNumber;
    std::string birthDate;
    bool male = true;
};

// GB 11643's check character of the first 17 digits.
char checkCharacter(const std::string& first17) {
    // One weight for each of the 17 digits, in their order. For 11010119900101001 the weighted sum
    // is 106, and 106 % 11 = 7 picks '5' from the string below; a remainder of 2 picks 'X'.
    static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        sum += (first17[i] - '0') * weights[i];
    }
    return "10X98765432"[sum % 11];
}

// The random source depends on the seed and `originalId` alone, so the same ID number gives the
// same person throughout a recording. The salt is empty at first and grows only when the made
// number equals the original, which gives the next try another source.
Person madeUpPerson(const Replacements& replacements, const std::string& originalId) {
    for (std::string salt;; salt += '+') {
        std::mt19937_64 random = replacements.randomFor("person" + salt, originalId);
        Person made;
        // Every draw moves the random source on, so adding or reordering draws changes the person
        // made for a given ID number. The years run from 1950 to 2004, and a day of at most 28
        // exists in every month.
        const int year = 1950 + static_cast<int>(random() % 55);
        const int month = 1 + static_cast<int>(random() % 12);
        const int day = 1 + static_cast<int>(random() % 28);
        char date[16];
        std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
        made.birthDate = date;
        // The sequence is the last three of the 17 digits, and its parity tells the sex: 123 is
        // odd, so male. The sex field must be filled from `male` to agree with the number.
        const int sequence = static_cast<int>(random() % 1000);
        made.male = sequence % 2 == 1;
        char first17[32];
        // Six, eight and three digits make the 17 that checkCharacter indexes; the zero padding
        // keeps that length when the sequence is small, as 7 becomes 007.
        std::snprintf(first17, sizeof first17, "%06d%s%03d",
                      110101 + static_cast<int>(random() % 8), date, sequence);
        made.idNumber = std::string(first17) + checkCharacter(first17);
        if (made.idNumber != originalId) {
            return made;
        }
    }
}

}  // namespace

std::string madeUpHanzi(const Replacements& replacements, const std::string& kind,
                        const std::string& original) {
    if (original.empty()) {
        return original;
    }
    // Another salt gives another random source, so a text that came out as the original is drawn
    // again. This matters most for short texts, such as a single digit.
    for (std::string salt;; salt += '+') {
        std::mt19937_64 random = replacements.randomFor(kind + salt, original);
        std::string text;
        // The result has exactly the original's length in bytes, which put() relies on: five bytes
        // become two hanzi and one digit.
        while (text.size() + 2 <= original.size()) {
            // Lead bytes run from 0xb0 to 0xd7 and second bytes from 0xa1 to 0xf9. The last row of
            // the first level ends at 0xf9, so stopping there in every row keeps each pair an
            // assigned character.
            text += static_cast<char>(0xb0 + random() % 0x28);
            text += static_cast<char>(0xa1 + random() % 0x59);
        }
        if (text.size() < original.size()) {
            text += static_cast<char>('1' + random() % 9);
        }
        if (text != original) {
            return text;
        }
    }
}

std::string madeUpDate(const Replacements& replacements, const std::string& kind,
                       const std::string& original, int fromYear) {
    // A field cut by `from` can hold fewer than eight characters; it cannot be a whole date, so
    // only its digits are replaced.
    if (original.size() != 8 || !allDigits(original)) {
        return madeUpDigits(replacements, kind, original);
    }
    std::mt19937_64 random = replacements.randomFor(kind, original);
    char made[16];
    std::snprintf(made, sizeof made, "%04d%02d%02d", fromYear + static_cast<int>(random() % 20),
                  1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
    // A date that equals the original is made again under a longer kind, which gives another
    // random source.
    return made == original ? madeUpDate(replacements, kind + "+", original, fromYear) : made;
}

void replaceCardTexts(Replacements& replacements, Bytes& whole, std::size_t from) {
    // A field that begins before `from` is handled from `from` on. With offset 10, room 8 and
    // `from` 14, only bytes 14 to 17 are read and replaced.
    auto start = [&](const sdt::TextField& place) { return std::max(place.offset, from); };
    auto field = [&](const sdt::TextField& place) {
        std::string text;
        // The text ends at the first zero byte or at the end of the field's room; a field wholly
        // before `from` reads as empty.
        for (std::size_t i = start(place); i < place.offset + place.room && whole[i] != 0; ++i) {
            text += static_cast<char>(whole[i]);
        }
        return text;
    };
    auto put = [&](const sdt::TextField& place, const std::string& original,
                   const std::string& made) {
        const std::size_t at = start(place);
        const std::size_t end = place.offset + place.room;
        // Nothing of this field was written by the SDK, so its bytes stay. Without this return,
        // `at` could lie beyond `end` and the fill below would get a reversed range.
        if (at >= end) {
            return;
        }
        // `made` must be no longer than the room from `at` to `end`, or the copy runs into the
        // next field. Callers keep to this by making it as long as the text that field() read.
        std::copy(made.begin(), made.end(), whole.begin() + static_cast<long>(at));
        std::fill(whole.begin() + static_cast<long>(at + made.size()),
                  whole.begin() + static_cast<long>(end), 0);
        replacements.remember(original, made);
    };
    auto hanzi = [&](const std::string& kind, const std::string& original) {
        return madeUpHanzi(replacements, kind, original);
    };
    auto date = [&](const std::string& kind, const std::string& original, int fromYear) {
        return madeUpDate(replacements, kind, original, fromYear);
    };
    // The ID number is read and the person made before any field is written, because the sex and
    // birth date below must agree with the new number.
    const std::string idNumber = field(sdt::kIdNumberField);
    const Person made = madeUpPerson(replacements, idNumber);
    const std::string name = field(sdt::kNameField);
    put(sdt::kNameField, name, hanzi("name", name));
    // Only a whole two-byte character takes the made person's sex; any other length gets a filler
    // of its own length.
    const std::string sex = field(sdt::kSexField);
    // 男 and 女 in GBK.
    put(sdt::kSexField, sex,
        sex.size() == 2 ? std::string(made.male ? "\xC4\xD0" : "\xC5\xAE") : hanzi("sex", sex));
    const std::string nation = field(sdt::kNationField);
    put(sdt::kNationField, nation, hanzi("nation", nation));
    // The made person's birth date is used only when the date and the ID number are both whole.
    // With a partial ID number the made one is not written either, so the date has nothing to
    // agree with.
    const std::string birthDate = field(sdt::kBirthDateField);
    put(sdt::kBirthDateField, birthDate,
        birthDate.size() == 8 && idNumber.size() == 18 ? made.birthDate
                                                       : date("birth", birthDate, 1950));
    const std::string address = field(sdt::kAddressField);
    put(sdt::kAddressField, address, hanzi("address", address));
    put(sdt::kIdNumberField, idNumber,
        idNumber.size() == 18 ? made.idNumber : madeUpDigits(replacements, "id", idNumber));
    const std::string authority = field(sdt::kIssuingAuthorityField);
    put(sdt::kIssuingAuthorityField, authority, hanzi("authority", authority));
    const std::string validFrom = field(sdt::kValidFromField);
    const std::string validTo = field(sdt::kValidToField);
    // Kept for the end date below, which is counted from the new start.
    const std::string madeFrom = date("valid", validFrom, 2005);
    put(sdt::kValidFromField, validFrom, madeFrom);
    // The same span of validity, "长期" (no end) kept.
    if (allDigits(validFrom) && allDigits(validTo) && validFrom.size() == 8 &&
        validTo.size() == 8 && allDigits(madeFrom)) {
        // Only the years' difference is carried over: 20150312 to 20250312 is 10 years, so a new
        // start of 20110704 ends on 20210704. Month and day come from the new start, whose day is
        // at most 28, so the end is a real date in any year.
        const int years = std::stoi(validTo.substr(0, 4)) - std::stoi(validFrom.substr(0, 4));
        put(sdt::kValidToField, validTo,
            std::to_string(std::stoi(madeFrom.substr(0, 4)) + years) + madeFrom.substr(4));
    } else {
        // "长期" is put back unchanged; put() still clears the rest of the room, and remember()
        // ignores a text equal to its replacement.
        put(sdt::kValidToField, validTo,
            validTo == kNoEnd ? validTo : date("valid-to", validTo, 2025));
    }
}

}  // namespace anonymiser
