// Text conversion, in place of WideCharToMultiByte and MultiByteToWideChar.
// Wide text is UTF-16 (char16_t). The ANSI code page follows the codeset of the
// process locale, as Windows' follows the system locale; a thread can set its own
// (as SetThreadLocale does), which CP_THREAD_ACP then names.
#pragma once

#include <string>
#include <string_view>

#include "platform/secret.h"

namespace platform::text {

constexpr unsigned CP_ACP = 0;         // the process's ANSI code page
constexpr unsigned CP_THREAD_ACP = 3;  // the calling thread's ANSI code page
constexpr unsigned CP_BIG5 = 950;      // Traditional Chinese (Big5)
constexpr unsigned CP_UTF8 = 65001;

// Converts srcLen UTF-16 units (-1: up to and including the terminating zero) into
// dst, whose room is dstRoom bytes. A room of 0 asks for the size. Returns the bytes
// written (or needed), 0 on failure (unknown code page, room too small). Characters
// the code page cannot represent become its default character '?'; usedDefault,
// when given, tells whether that happened.
int wideToMultiByte(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstRoom,
                    bool* usedDefault = nullptr);

// Converts srcLen bytes (-1: up to and including the terminating zero) into dst,
// whose room is dstRoom UTF-16 units. A room of 0 asks for the size. Returns the
// units written (or needed), 0 on failure. Byte sequences that are not valid in
// the code page become U+FFFD.
int multiByteToWide(unsigned codePage, const char* src, int srcLen, char16_t* dst, int dstRoom);

// Whole-string forms; an unknown code page gives the empty text.
std::string toMultiByte(unsigned codePage, std::u16string_view text);
std::u16string toWide(unsigned codePage, std::string_view text);
// The same for a text that may hold a PIN: the result is its only copy.
SecretText toMultiByteSecret(unsigned codePage, std::u16string_view text);
SecretWide toWideSecret(unsigned codePage, std::string_view text);

// Sets the calling thread's ANSI code page (0 goes back to the process's).
void setThreadCodePage(unsigned codePage);
// The code page the calling thread has set; 0 when it follows the process's.
unsigned threadCodePage();

// The iconv codeset that a code page stands for here; empty for an unknown one.
std::string codesetOf(unsigned codePage);

}  // namespace platform::text
