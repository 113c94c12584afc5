// Fields of the card's first certificate as the workflows show them: subject and issuer
// one name part per line, validity times as UTC texts, and values of the certificate
// profile's own subject-directory attributes (under the build's ATTR_ARC).
//
// The free functions work on a decoded X509; the readers of the operation objects
// (CardInfoReader::readCertificateFields, ...) put them together.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>

#include "workflows/result_codes.h"

namespace workflows {

// The dotted arc under which the certificate profile defines its private attributes.
constexpr char ATTR_ARC[] = VEDORO_ATTR_ARC;

// Attribute types the readers ask for, below ATTR_ARC, and the room each value has.
constexpr char kAttrCardType[] = ".2.2";
constexpr char kAttrOid[] = ".2.101";
constexpr char kAttrOidLong[] = ".2.102";
constexpr int kCardTypeRoom = 20;
constexpr int kOidRoom = 20;
constexpr int kOidLongRoom = 100;

// Date formats of the readers (CardInfoReader and PinUnblocker, CardOpener).
constexpr char kDateTimeFormat[] = "%Y-%m-%dT%H:%M:%SZ";
constexpr char kDateFormat[] = "%Y/%m/%d UTC";

// One validity time, in UTC.
struct CalendarTime {
    int year = 0;  // full year, 0-9999
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The subject's (issuer's) one-line printout in UTF-8, cut at the name's DER length, in a
// new zero-terminated buffer owned by the caller; length is its size in bytes. Always 0.
int getSubjectText(const X509* certificate, std::unique_ptr<char[]>* text, int* length);
int getIssuerText(const X509* certificate, std::unique_ptr<char[]>* text, int* length);

// The value of the first subjectDirectoryAttributes extension (2.5.29.9). length: room in,
// value length out. PKI_ERR_BUFFER_TOO_SMALL also when buffer is null.
PkiResult getSubjectDirectoryAttributes(const X509* certificate, unsigned char* buffer,
                                        int* length);

// The first value of the first attribute of type attributeType (dotted text) in the
// subject-directory attributes. length: room in, value length (or needed length) out; no
// buffer is a size query, which gives PKI_ERR_BUFFER_TOO_SMALL and the needed length.
// An INTEGER is written least significant byte first into at least four bytes; OCTET
// STRING, UTF8String and PrintableString as their bytes; an OBJECT IDENTIFIER as dotted
// text. An attribute with no value is PKI_ERR_NOT_FOUND.
PkiResult getCertAttribute(int* length, const X509* certificate, const char* attributeType,
                           unsigned char* buffer);

// Parses a UTCTime or GeneralizedTime into UTC, the offset taken off and carried across
// days, months and years. false when the time is malformed; the calendar time is then zero.
bool asn1TimeToTime(CalendarTime* calendar, const ASN1_TIME* time);

// Reads exactly digits decimal digits at cursor. A non-digit sets errorFlag, returns 0 and
// leaves the cursor on it; a value outside minimum..maximum sets errorFlag and is returned.
// errorFlag is never cleared. The text must be zero-terminated.
int parseDecimalField(int digits, int* errorFlag, const char** cursor, int minimum, int maximum);

// Replaces every ", " by CR LF in place; returns the number of replacements.
int commaSpaceToCrLf(std::u16string* text);

// What the readers assign to their fields.
std::u16string subjectLines(const X509* certificate);
std::u16string issuerLines(const X509* certificate);
// The time in format ("%Y %m %d %H %M %S" and literals) when it fits room wide characters
// with the terminator; a malformed time gives the empty text.
std::u16string validityText(const ASN1_TIME* time, const char* format, std::size_t room);
// Assigns the attribute ATTR_ARC + suffix, read from the thread's ANSI code page, to field
// when it is found and fits room bytes; otherwise field keeps its value.
void readAttributeField(const X509* certificate, const char* suffix, int room,
                        std::u16string* field);
// The profile's two attributes in the readers' order: ".2.2" into cardType, then ".2.101"
// and ".2.102" into oid, so the latter wins when both are there.
void readProfileAttributes(const X509* certificate, std::u16string* cardType, std::u16string* oid);

}  // namespace workflows
