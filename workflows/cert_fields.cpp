/*
 * Turns parts of an X.509 certificate into text and plain values. Names are printed to UTF-8,
 * widened and broken into lines; validity times are parsed, moved to UTC and then formatted.
 * Profile attributes take a longer path: the extension's bytes are copied out, decoded into
 * attributes, searched by OID, and the first value is converted according to its ASN.1 type. The
 * functions keep no state between calls. Those that return text answer a failure with an empty
 * string, while those that return PkiResult use *length both for the room offered and for the size
 * found.
 */
#include "workflows/cert_fields.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>

#include "platform/ossl.h"
#include "platform/text.h"
#include "workflows/operation.h"

namespace workflows {

namespace ossl = platform::ossl;
namespace {

// XN_FLAG_ONELINE without ASN1_STRFLGS_ESC_MSB: UTF-8 of characters beyond ASCII is written
// as it is rather than as \XX escapes, so the printout can be widened as UTF-8.
constexpr unsigned long kNamePrintFlags = 0x82031B;

constexpr char kSubjectDirectoryAttributes[] = "2.5.29.9";
// Room for the extension's value; a longer one holds no attribute the readers can use.
constexpr int kAttributesRoom = 1000;
constexpr int kOidTextRoom = 300;

// Returns 0 whatever happens: a null name or a failed print gives an empty, terminated text and
// length 0, so callers can use the buffer without a check.
int nameText(const X509_NAME* name, std::unique_ptr<char[]>* text, int* length) {
    const unsigned char* der = nullptr;
    std::size_t derLength = 0;
    if (name == nullptr || X509_NAME_get0_der(name, &der, &derLength) != 1) derLength = 0;
    // The printout of a name whose values take more bytes in UTF-8 than in DER (BMPString)
    // is cut at the DER length, even inside a UTF-8 sequence.
    int limit = derLength > static_cast<std::size_t>(INT32_MAX - 1) ? INT32_MAX - 1
                                                                    : static_cast<int>(derLength);
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(limit) + 1]);
    int got = 0;
    ossl::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    if (bio && name != nullptr && X509_NAME_print_ex(bio.get(), name, 0, kNamePrintFlags) > 0) {
        // Stops when the limit is reached or the memory BIO has no more to give; got never exceeds
        // limit, which leaves the last byte for the terminator.
        while (got < limit) {
            int n = BIO_read(bio.get(), buffer.get() + got, limit - got);
            if (n <= 0) break;
            got += n;
        }
    }
    buffer[static_cast<std::size_t>(got)] = '\0';
    *text = std::move(buffer);
    *length = got;
    return 0;
}

// A name printed as "C = TW, O = Test" comes back as "C = TW" and "O = Test" on two lines.
std::u16string nameLines(const X509_NAME* name) {
    std::unique_ptr<char[]> utf8;
    int length = 0;
    nameText(name, &utf8, &length);
    std::unique_ptr<char16_t[]> wide;
    if (utf8ToWide(utf8.get(), &wide) <= 0) return {};
    std::u16string lines(wide.get());
    commaSpaceToCrLf(&lines);
    return lines;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, any day >= 1).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Years are counted from March, so that a leap day is the last day of its year; January and
    // February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: January
    // of year 0 becomes year -1 and must land in era -1, not 0.
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t yearOfEra = year - era * 400;
    // March is month 0 here and February month 11. The fraction gives the days before the month:
    // for April, (153 * 1 + 2) / 5 = 31.
    std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
    // which therefore gives 0.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil, with the same eras and years that start in March.
void civilFromDays(std::int64_t days, std::int64_t* year, int* month, int* day) {
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing by 365. Day 1460, the first leap day of an era,
    // gives (1460 - 1) / 365 = 3 and stays in year 3; a plain division would give 4.
    std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t mp = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// Decodes the DER of SubjectDirectoryAttributes (SEQUENCE OF Attribute). A value that does
// not decode as a whole holds no attribute.
std::vector<ossl::Ptr<X509_ATTRIBUTE>> decodeAttributes(const unsigned char* der, int length) {
    std::vector<ossl::Ptr<X509_ATTRIBUTE>> attributes;
    const unsigned char* cursor = der;
    long contentLength = 0;
    int tag = 0;
    int xclass = 0;
    int flags = ASN1_get_object(&cursor, &contentLength, &tag, &xclass, length);
    // 0x80: error; 0x20 without a definite length (0x21) is not DER.
    if ((flags & 0x80) != 0 || flags != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE ||
        xclass != V_ASN1_UNIVERSAL)
        return {};
    // ASN1_get_object has already reported an error if the content runs past length, so end lies
    // within the value.
    const unsigned char* end = cursor + contentLength;
    while (cursor < end) {
        // Moves cursor behind the attribute it decodes. The new object passes to the vector, which
        // also frees the earlier ones if a later one fails.
        X509_ATTRIBUTE* attribute = d2i_X509_ATTRIBUTE(nullptr, &cursor, end - cursor);
        if (attribute == nullptr) return {};
        attributes.emplace_back(attribute);
    }
    return attributes;
}

// Copies a value of n bytes under the buffer rule of getCertAttribute. No buffer is a size
// query, answered as for an INTEGER: it counts as no room.
PkiResult putBytes(const unsigned char* value, int n, int* length, unsigned char* buffer) {
    // *length is the room on entry and the value's size on return. With room 3 for 5 bytes,
    // nothing is copied and *length becomes 5, so the caller can retry with enough room.
    if (buffer == nullptr || *length < n) {
        *length = n;
        return PKI_ERR_BUFFER_TOO_SMALL;
    }
    if (n > 0) std::memcpy(buffer, value, static_cast<std::size_t>(n));
    *length = n;
    return PKI_OK;
}

}  // namespace

int getSubjectText(const X509* certificate, std::unique_ptr<char[]>* text, int* length) {
    return nameText(X509_get_subject_name(certificate), text, length);
}

int getIssuerText(const X509* certificate, std::unique_ptr<char[]>* text, int* length) {
    return nameText(X509_get_issuer_name(certificate), text, length);
}

PkiResult getSubjectDirectoryAttributes(const X509* certificate, unsigned char* buffer,
                                        int* length) {
    // The argument 1 accepts dotted numbers only, not object names.
    ossl::Ptr<ASN1_OBJECT> type(OBJ_txt2obj(kSubjectDirectoryAttributes, 1));
    const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(certificate);
    if (!type || extensions == nullptr) return PKI_ERR_NOT_FOUND;
    // Starting at -1 searches from the first extension.
    int at = X509v3_get_ext_by_OBJ(extensions, type.get(), -1);
    if (at < 0) return PKI_ERR_NOT_FOUND;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509v3_get_ext(extensions, at));
    // Saved first, because *length is overwritten with the full size even when the copy is
    // refused.
    int room = *length;
    int n = ASN1_STRING_length(value);
    *length = n;
    if (buffer == nullptr || room < n) return PKI_ERR_BUFFER_TOO_SMALL;
    if (n > 0) std::memcpy(buffer, ASN1_STRING_get0_data(value), static_cast<std::size_t>(n));
    return PKI_OK;
}

// Finds the first attribute of the given type and converts its first value. The caller's *length
// changes only when a supported value is delivered or does not fit; the other results leave it
// alone.
PkiResult getCertAttribute(int* length, const X509* certificate, const char* attributeType,
                           unsigned char* buffer) {
    unsigned char value[kAttributesRoom];
    int valueLength = sizeof value;
    PkiResult found = getSubjectDirectoryAttributes(certificate, value, &valueLength);
    if (found != PKI_OK) return found;

    ossl::Ptr<ASN1_OBJECT> wanted(OBJ_txt2obj(attributeType, 1));
    if (!wanted) return PKI_ERR_NOT_FOUND;
    const X509_ATTRIBUTE* match = nullptr;
    std::vector<ossl::Ptr<X509_ATTRIBUTE>> attributes = decodeAttributes(value, valueLength);
    for (const ossl::Ptr<X509_ATTRIBUTE>& attribute : attributes) {
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute.get()), wanted.get()) == 0) {
            match = attribute.get();
            break;
        }
    }
    // An attribute's set of values may be empty, and then there is no first value to read.
    if (match == nullptr || X509_ATTRIBUTE_count(match) < 1) return PKI_ERR_NOT_FOUND;

    // The value still belongs to the attributes vector, so it has to be copied out before this
    // function returns. The cast only suits the library's non-const parameter.
    const ASN1_TYPE* first = X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(match), 0);
    switch (ASN1_TYPE_get(first)) {
    case V_ASN1_INTEGER: {
        const ASN1_INTEGER* integer = first->value.integer;
        // DER stores the most significant byte first; the buffer gets the least significant first.
        // The value 0x0102 becomes 02 01 00 00, the zeros coming from the memset, which is why at
        // least 4 bytes of room are required even for a one-byte number.
        int n = ASN1_STRING_length(integer);
        // No buffer counts as no room, so nothing is written through a null pointer.
        if (buffer == nullptr || *length < n || *length < 4) {
            *length = 4;
            return PKI_ERR_BUFFER_TOO_SMALL;
        }
        const unsigned char* magnitude = ASN1_STRING_get0_data(integer);
        std::memset(buffer, 0, 4);
        for (int i = 0; i < n; ++i) buffer[i] = magnitude[n - 1 - i];
        *length = 4;
        return PKI_OK;
    }
    case V_ASN1_OCTET_STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING: {
        const ASN1_STRING* text = first->value.asn1_string;
        return putBytes(ASN1_STRING_get0_data(text), ASN1_STRING_length(text), length, buffer);
    }
    case V_ASN1_OBJECT: {
        char dotted[kOidTextRoom] = {};
        // Writes the dotted form, cut to the array if need be and always terminated, so strlen
        // stays inside it.
        OBJ_obj2txt(dotted, sizeof dotted, first->value.object, 1);
        return putBytes(reinterpret_cast<const unsigned char*>(dotted),
                        static_cast<int>(std::strlen(dotted)), length, buffer);
    }
    default: return PKI_ERR_UNSUPPORTED_TYPE;
    }
}

// Reads exactly the given number of digits. errorFlag is set but never cleared, so a caller can
// chain several fields and test it once. At a non-digit the cursor stays there, which keeps it
// from passing the text's terminator; a number out of range is still consumed and returned.
int parseDecimalField(int digits, int* errorFlag, const char** cursor, int minimum, int maximum) {
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        char c = **cursor;
        if (!isDigit(c)) {
            *errorFlag = 1;
            return 0;
        }
        value = value * 10 + (c - '0');
        ++*cursor;
    }
    if (value < minimum || value > maximum) *errorFlag = 1;
    return value;
}

// Converts to UTC. "2301010030+0800" is 00:30 on 1 January 2023, 480 minutes ahead, and gives
// 2022-12-31 16:30:00. On failure the calendar holds its default values.
bool asn1TimeToTime(CalendarTime* calendar, const ASN1_TIME* time) {
    *calendar = CalendarTime{};
    if (time == nullptr) return false;
    int type = ASN1_STRING_type(time);
    if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME) return false;
    // A terminated copy: the fields stop at its zero, never beyond the time's length.
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                     static_cast<std::size_t>(ASN1_STRING_length(time)));
    const char* cursor = text.c_str();
    const char* end = cursor + text.size();
    bool generalized = type == V_ASN1_GENERALIZEDTIME;

    int error = 0;
    int year = 0;
    if (generalized) {
        year = parseDecimalField(4, &error, &cursor, 0, 9999);
    } else {
        year = parseDecimalField(2, &error, &cursor, 0, 99);
        // Two-digit years cover 1950 to 2049: 49 is 2049 and 50 is 1950.
        year += year < 50 ? 2000 : 1900;
    }
    int month = parseDecimalField(2, &error, &cursor, 1, 12);
    int day = parseDecimalField(2, &error, &cursor, 1, 31);
    int hour = parseDecimalField(2, &error, &cursor, 0, 23);
    int minute = parseDecimalField(2, &error, &cursor, 0, 59);
    // Seconds may be absent and then count as 0.
    int second = isDigit(*cursor) ? parseDecimalField(2, &error, &cursor, 0, 59) : 0;

    int offset = 0;
    bool zoned = true;
    // Fractions of a second are skipped. A GeneralizedTime that ends here has no zone and is taken
    // as UTC, whereas a UTCTime must carry one.
    if (generalized) {
        while (isDigit(*cursor) || *cursor == '.' || *cursor == ',') ++cursor;
        zoned = cursor != end;
    }
    if (zoned) {
        char zone = *cursor;
        if (zone == 'Z') {
            ++cursor;
        } else if (zone == '+' || zone == '-') {
            ++cursor;
            int offsetHours = parseDecimalField(2, &error, &cursor, 0, 12);
            int offsetMinutes = parseDecimalField(2, &error, &cursor, 0, 59);
            offset = (offsetHours * 60 + offsetMinutes) * (zone == '-' ? -1 : 1);
        } else {
            return false;
        }
    }
    // The one test for all fields above; it also refuses bytes left behind the zone.
    if (error != 0 || cursor != end) return false;

    // A zone ahead of UTC has a positive offset, so it is subtracted.
    std::int64_t minutes = (daysFromCivil(year, month, 1) + day - 1) * 1440 +
                           std::int64_t{hour} * 60 + minute - offset;
    // Rounds down for times before 1970: minute -1 belongs to day -1, as its minute 1439.
    std::int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
    std::int64_t minuteOfDay = minutes - days * 1440;
    std::int64_t utcYear = 0;
    civilFromDays(days, &utcYear, &calendar->month, &calendar->day);
    // The offset can carry a time in year 0 or 9999 over the edge. Month and day are already
    // written by then, hence the reset.
    if (utcYear < 0 || utcYear > 9999) {
        *calendar = CalendarTime{};
        return false;
    }
    calendar->year = static_cast<int>(utcYear);
    calendar->hour = static_cast<int>(minuteOfDay / 60);
    calendar->minute = static_cast<int>(minuteOfDay % 60);
    calendar->second = second;
    return true;
}

// Works in place, two characters for two, so the length stays the same; returns the number of
// pairs replaced.
int commaSpaceToCrLf(std::u16string* text) {
    int replaced = 0;
    // Written as i + 1 < size so that an empty text does not wrap around below zero.
    for (std::size_t i = 0; i + 1 < text->size(); ++i) {
        if ((*text)[i] == u',' && (*text)[i + 1] == u' ') {
            (*text)[i] = u'\r';
            (*text)[i + 1] = u'\n';
            ++replaced;
            ++i;
        }
    }
    return replaced;
}

std::u16string subjectLines(const X509* certificate) {
    return nameLines(X509_get_subject_name(certificate));
}

std::u16string issuerLines(const X509* certificate) {
    return nameLines(X509_get_issuer_name(certificate));
}

// Knows %Y, %m, %d, %H, %M and %S; other characters, an unmatched '%' included, are copied as they
// are. room counts the terminator.
std::u16string validityText(const ASN1_TIME* time, const char* format, std::size_t room) {
    CalendarTime calendar;
    if (!asn1TimeToTime(&calendar, time)) return {};
    const struct {
        char spec;
        int value;
        int digits;
    } fields[] = {{'Y', calendar.year, 4}, {'m', calendar.month, 2},  {'d', calendar.day, 2},
                  {'H', calendar.hour, 2}, {'M', calendar.minute, 2}, {'S', calendar.second, 2}};
    std::u16string text;
    for (const char* at = format; *at != '\0'; ++at) {
        const auto* field = std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) {
            // At the last character at[1] is the format's terminator, which matches no field.
            return at[0] == '%' && at[1] == f.spec;
        });
        if (field == std::end(fields)) {
            text += static_cast<char16_t>(static_cast<unsigned char>(*at));
            continue;
        }
        // Takes digits from the highest place down, which pads with zeros: month 5 gives 0 for
        // divisor 10 and 5 for divisor 1.
        for (int divisor = field->digits == 4 ? 1000 : 10; divisor != 0; divisor /= 10)
            text += static_cast<char16_t>(u'0' + field->value / divisor % 10);
        ++at;
    }
    // A text that does not fit is dropped whole, not cut: room 29 allows 28 characters.
    if (text.size() + 1 > room) return {};
    return text;
}

// Leaves *field untouched when the attribute is missing, too long or of an unsupported type.
void readAttributeField(const X509* certificate, const char* suffix, int room,
                        std::u16string* field) {
    std::string type = std::string(ATTR_ARC) + suffix;
    // One byte more than the room passed on, so the terminator fits behind a value that fills it.
    std::vector<unsigned char> value(static_cast<std::size_t>(room) + 1, 0);
    int length = room;
    if (getCertAttribute(&length, certificate, type.c_str(), value.data()) != PKI_OK) return;
    value[static_cast<std::size_t>(length)] = 0;
    // Ends at the first zero byte, as an INTEGER's low-order bytes usually do.
    const char* text = reinterpret_cast<const char*>(value.data());
    *field = platform::text::toWide(platform::text::CP_THREAD_ACP,
                                    std::string_view(text, std::strlen(text)));
}

void readProfileAttributes(const X509* certificate, std::u16string* cardType, std::u16string* oid) {
    readAttributeField(certificate, kAttrCardType, kCardTypeRoom, cardType);
    readAttributeField(certificate, kAttrOid, kOidRoom, oid);
    // Must come after kAttrOid: both write to oid, so this value replaces the other when present,
    // and otherwise the other stays.
    readAttributeField(certificate, kAttrOidLong, kOidLongRoom, oid);
}

}  // namespace workflows
