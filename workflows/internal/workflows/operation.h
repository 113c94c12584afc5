// What the operation objects share: the PIN format rule, the serial-family check against
// the CA name, and the two text conversions under them. The objects themselves
// (CardInfoReader, PinChanger, ...) each have their own header.
//
// Wide text is UTF-16 (std::u16string). PINs go to the card in the system ANSI code page;
// serial numbers are widened with the thread's ANSI code page.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace workflows {

// Index of the first U+0020 in text, or -1 when there is none.
std::ptrdiff_t findSpace(std::u16string_view text);

// A PIN from the page has 6 to 8 UTF-16 characters and no U+0020; nothing else is looked
// at (a tab passes). OP_OK or OP_ERR_PIN_FORMAT.
int checkPinFormat(std::u16string_view pin);

// Families of the card's 16-character serial number, told by its first two bytes.
// Whether serialText (may be null) begins with the two characters of family, case-sensitively.
bool hasSerialFamily(const char* serialText, const char* family);
// true for the six families CardInfoReader accepts ("GC", "MG", "XC", "MT", "TP", "GP").
bool isKnownSerialFamily(const char* serialText);

// The family of serialText against the first two characters of caname, case-sensitively:
// OP_OK, one of OP_ERR_CANAME_NP/MN/GC/XC, or OP_ERR_UNSUPPORTED_CARD for any other family
// (also for a null serial).
int checkCardAgainstCaName(const char* serialText, std::u16string_view caname);

// Arrays that may hold a PIN or key material: wiped over their whole size before they are
// freed.
using AnsiText = platform::SecretArray<char>;
using SecretBytes = platform::SecretArray<unsigned char>;

// text up to its first zero, terminator included, in the system ANSI code page (characters
// it lacks become its default character) into a new array owned by the caller. Returns the
// bytes written, terminator included; -1 and no array when no buffer could be had.
int toAnsi(std::u16string_view text, AnsiText* ansi);

// Zero-terminated UTF-8, terminator included, into a new UTF-16 array owned by the caller
// (broken sequences become U+FFFD). Returns the units written, terminator included; -1 and
// no array when the text cannot be converted or no buffer could be had.
int utf8ToWide(const char* utf8, std::unique_ptr<char16_t[]>* wide);

}  // namespace workflows
