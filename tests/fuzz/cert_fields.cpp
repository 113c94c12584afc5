// The certificate fields of the readers over data from the card. The first byte picks what
// the rest is:
//   0  a whole certificate in DER (subject, issuer, validity, attributes);
//   1  the value of a subject-directory-attributes extension, in an otherwise empty
//      certificate, so the attribute parse is reached without a valid certificate around it;
//   2  the text of a UTCTime, 3  the text of a GeneralizedTime (OpenSSL's own time parser
//      refuses most malformed ones before they could reach ours).
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ossl.h"
#include "workflows/cert_fields.h"

namespace {

using platform::ossl::Ptr;

const std::string kAttributeTypes[] = {
    std::string(workflows::ATTR_ARC) + workflows::kAttrCardType,
    std::string(workflows::ATTR_ARC) + workflows::kAttrOid,
    std::string(workflows::ATTR_ARC) + workflows::kAttrOidLong,
    "2.5.4.3",
};

void readTime(const ASN1_TIME* time) {
    workflows::CalendarTime calendar;
    if (workflows::asn1TimeToTime(&calendar, time) &&
        (calendar.year < 0 || calendar.year > 9999 || calendar.month < 1 || calendar.month > 12 ||
         calendar.day < 1 || calendar.day > 31 || calendar.hour > 23 || calendar.minute > 59 ||
         calendar.second > 60))
        __builtin_trap();
    for (std::size_t room : {std::size_t{0}, std::size_t{5}, std::size_t{20}, std::size_t{21}, std::size_t{64}}) {
        // A text is given only when it fits the room with its terminator.
        const std::u16string text = workflows::validityText(time, workflows::kDateTimeFormat, room);
        if (!text.empty() && text.size() + 1 > room) __builtin_trap();
        workflows::validityText(time, workflows::kDateFormat, room);
    }
}

void readCertificate(const X509* certificate) {
    std::unique_ptr<char[]> text;
    int length = 0;
    workflows::getSubjectText(certificate, &text, &length);
    workflows::getIssuerText(certificate, &text, &length);
    workflows::subjectLines(certificate);
    workflows::issuerLines(certificate);

    int room = 0;
    workflows::getSubjectDirectoryAttributes(certificate, nullptr, &room);
    for (int r : {0, 1, 16, 4096}) {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<std::size_t>(r)]);
        room = r;
        workflows::getSubjectDirectoryAttributes(certificate, buffer.get(), &room);
        if (room < 0) __builtin_trap();
    }

    for (const std::string& type : kAttributeTypes) {
        int needed = 0;
        workflows::getCertAttribute(&needed, certificate, type.c_str(), nullptr);
        for (int r : {0, 3, 4, 20, 100, needed}) {
            if (r < 0) continue;
            // Exactly the room given, so a write past it is caught.
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<std::size_t>(r)]);
            int length = r;
            workflows::getCertAttribute(&length, certificate, type.c_str(), buffer.get());
        }
    }
    std::u16string cardType, oid;
    workflows::readProfileAttributes(certificate, &cardType, &oid);

    readTime(X509_get0_notBefore(certificate));
    readTime(X509_get0_notAfter(certificate));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The attribute fields are read in the thread's ANSI code page.
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    const unsigned char mode = data[0];
    const unsigned char* body = data + 1;
    const long bodyLength = static_cast<long>(size - 1);

    switch (mode) {
    case 0: {
        const unsigned char* cursor = body;
        Ptr<X509> certificate(d2i_X509(nullptr, &cursor, bodyLength));
        if (certificate) readCertificate(certificate.get());
        break;
    }
    case 1: {
        Ptr<X509> certificate(X509_new());
        Ptr<ASN1_STRING> value(ASN1_OCTET_STRING_new());
        if (!certificate || !value || !ASN1_OCTET_STRING_set(value.get(), body, static_cast<int>(bodyLength)))
            break;
        Ptr<X509_EXTENSION> extension(
            X509_EXTENSION_create_by_NID(nullptr, NID_subject_directory_attributes, 0, value.get()));
        if (!extension || !X509_add_ext(certificate.get(), extension.get(), -1)) break;
        readCertificate(certificate.get());
        break;
    }
    case 2:
    case 3: {
        Ptr<ASN1_STRING> time(
            ASN1_STRING_type_new(mode == 2 ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME));
        if (!time || !ASN1_STRING_set(time.get(), body, static_cast<int>(bodyLength))) break;
        readTime(time.get());
        break;
    }
    default:
        break;
    }
    return 0;
}
