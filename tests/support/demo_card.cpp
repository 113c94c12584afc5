/*
 * Builds the simulated module's card files in memory, along with the matching data for the test RA
 * and the pages. A card starts with addToken, which opens its slot and sets serial number and
 * PINs; addKeyPair then adds keys and a certificate described by holderSpec. The IDs given there
 * matter later, because registerWithRa finds the new card's certificates by them. sitePage wraps
 * the same PIN constants in CMS answers, so that cards and servers agree.
 */
#include "support/demo_card.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/test_certificate.h"
#include "support/vcard.h"

namespace demo_card {
namespace {

// Key pairs of the simulated module's key store, one per use.
constexpr int kDemoHolderKey = 0;
constexpr int kDemoCaKey = 1;
constexpr int kHolderCardKey = 2;
constexpr int kNewCardKey1 = 3;
constexpr int kNewCardKey2 = 4;

const std::vector<std::pair<std::string, std::string>> kIssuer = {
    {"C", "TW"}, {"O", "Vedoro Demo Services"}, {"CN", "Vedoro Demo Issuing CA"}};

// The result refers to the token inside file, not to a copy, so what callers add lands in the card
// file.
simcard::Token& addToken(simcard::CardFile* file, const std::string& reader, const char* label,
                         const char* serial, const char* userPin, const char* soPin) {
    simcard::Token& token = file->addSlot(reader).token.value();
    token.label = label;
    token.model = kModel;
    token.serialNumber = serial;
    token.userPin = userPin;
    token.soPin = soPin;
    return token;
}

// The subject-directory attributes of the "GC" profile: the card type and the policy OID.
simcard::CertificateSpec::Extension profileAttributes() {
    using testcert::attribute;
    using testcert::Bytes;
    using testcert::text;
    using testcert::tlv;
    const std::string arc = VEDORO_ATTR_ARC;
    // Both values sit under one arc, the card type as a PrintableString and the policy as an OID.
    // The DER is copied by range below, since it may hold zero bytes that would end a C string.
    const Bytes value = testcert::attributes(
        {attribute(arc + ".2.2", {tlv(V_ASN1_PRINTABLESTRING, text(kCardType))}),
         attribute(arc + ".2.102", {testcert::oid(kCardOid)})});
    return {"2.5.29.9", false, std::string(value.begin(), value.end())};
}

// A key pair and its certificate under one CKA_ID, in the order the card library pairs them
// (the n-th public key goes with the certificate of kind n).
void addKeyPair(simcard::Token* token, const std::string& id, int key,
                const simcard::CertificateSpec& spec, const std::string& label) {
    const std::string keyPem = simcard::rsaKeyPem(key);
    token->addPublicKey(id, keyPem, label + " key");
    token->addCertificate(id, simcard::makeCertificate(keyPem, spec), label + " certificate");
    token->addPrivateKey(id, keyPem, label + " key");
}

simcard::CertificateSpec holderSpec(const std::string& holderName, long serial, bool profile) {
    simcard::CertificateSpec spec;
    spec.subject = {
        {"C", "TW"}, {"O", "Vedoro Demo Services"}, {"OU", "Card Holders"}, {"CN", holderName}};
    spec.issuer = kIssuer;
    spec.issuerKeyPem = simcard::rsaKeyPem(kDemoCaKey);
    spec.serial = serial;
    // Fixed UTC bounds, from the start of 2026 to the end of 2030; outside them a validity check
    // fails.
    spec.notBefore = "20260101000000Z";
    spec.notAfter = "20301231235959Z";
    if (profile) spec.extensions.push_back(profileAttributes());
    return spec;
}

// The holder's name is nine bytes for three characters, so code that cuts or counts it by bytes
// shows up here. The certificate goes without the profile attributes, unlike those of the "GC"
// cards.
void addDemoCard(simcard::CardFile* file, const std::string& reader) {
    simcard::Token& token =
        addToken(file, reader, "Vedoro demo card", kSerialNumber, kUserPin, kSoPin);
    // A holder's name in UTF-8.
    addKeyPair(&token, "\x01", kDemoHolderKey,
               holderSpec("\xE6\x9E\x97\xE7\xBE\x8E\xE8\x8F\xAF", 4711, false), "Holder");
}

void addHolderCard(simcard::CardFile* file, const std::string& reader) {
    simcard::Token& token = addToken(file, reader, "Vedoro holder card", kHolderSerialNumber,
                                     kHolderUserPin, kHolderSoPin);
    addKeyPair(&token, "\x01", kHolderCardKey, holderSpec("Holder Card Demo", 4712, true),
               "Holder");
}

void addNewCard(simcard::CardFile* file, const std::string& reader) {
    // Issued with the PIN that the CMS tells the holder at the opening.
    simcard::Token& token =
        addToken(file, reader, "Vedoro new card", kNewCardSerialNumber, kNewCardPin, kHolderSoPin);
    // ID 1 must be added before ID 2, as the order of the public keys decides which certificate is
    // kind 1.
    addKeyPair(&token, "\x01", kNewCardKey1, holderSpec("New Card Demo", 4713, true), "Signing");
    addKeyPair(&token, "\x02", kNewCardKey2, holderSpec("New Card Demo", 4714, true), "Encryption");
}

// Slots without a card are passed over. The result points into file, so it is valid only while
// file lives and keeps its slots.
const simcard::Token& tokenOf(const simcard::CardFile& file, const char* serial) {
    for (const simcard::Slot& slot : file.slots)
        if (slot.token && slot.token->serialNumber == serial) return *slot.token;
    throw std::runtime_error(std::string("no card ") + serial + " in the card file");
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The flush brings out write errors that would otherwise be lost in the destructor. A failed
    // open is caught here too, as it leaves the stream failed.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A query value as the test servers read it: URL-encoded.
std::string urlEncoded(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char from a UTF-8 byte would be undefined for isalnum and would
    // give a negative index into digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

// The test CMS's mode that answers the request with text, encrypted under its session key.
std::string cmsAnswer(const std::string& text) {
    // Encoding keeps the whole answer in one query value: rcode=0&rdata=80615243 goes out as
    // text=rcode%3D0%26rdata%3D80615243. Left bare, its & would end the value after rcode=0.
    return std::string("/") + kServersTag + "/cms/encrypt?text=" + urlEncoded(text);
}

}  // namespace

simcard::CardFile cardFile(const std::string& reader) {
    simcard::CardFile file;
    addDemoCard(&file, reader);
    return file;
}

const std::vector<PlacedCard>& worldCards() {
    static const std::vector<PlacedCard> cards = {
        {0, kSerialNumber}, {1, kHolderSerialNumber}, {2, kNewCardSerialNumber}};
    return cards;
}

simcard::CardFile worldFile() {
    using vedoro_test::virtualReaderName;
    simcard::CardFile file;
    // These calls match the entries of worldCards by position: 0 is the demo card, 1 the holder
    // card, 2 the new card. Reordering the table alone would put cards into the wrong readers.
    addDemoCard(&file, virtualReaderName(worldCards()[0].readerIndex));
    addHolderCard(&file, virtualReaderName(worldCards()[1].readerIndex));
    addNewCard(&file, virtualReaderName(worldCards()[2].readerIndex));
    return file;
}

void registerWithRa(const simcard::CardFile& file, const std::string& directory) {
    const simcard::Token& token = tokenOf(file, kNewCardSerialNumber);
    std::string certificates[2];
    for (const simcard::CardObject& object : token.objects) {
        if (object.kind != simcard::ObjectKind::Certificate) continue;
        if (object.id == "\x01") certificates[0] = object.der;
        if (object.id == "\x02") certificates[1] = object.der;
    }
    // Checked before the directory is made, so a card without both certificates leaves nothing
    // behind on disk.
    if (certificates[0].empty() || certificates[1].empty())
        throw std::runtime_error("the new card lacks a certificate");
    const std::filesystem::path dir = std::filesystem::path(directory) / kNewCardRaName;
    std::filesystem::create_directories(dir);
    writeFile(dir / "serial", token.serialNumber);
    writeFile(dir / "1.der", certificates[0]);
    writeFile(dir / "2.der", certificates[1]);
}

std::string sitePage(const std::string& cmsip, const std::string& cmsport) {
    // Values are written between double quotes without escaping, so cmsip and cmsport must hold no
    // quote, backslash or line break.
    const std::pair<const char*, std::string> settings[] = {
        {"cmsip", cmsip},
        {"cmsport", cmsport},
        {"caname", kCaName},
        {"serviceID", kServiceId},
        {"cmsunblockpincgi", cmsAnswer(std::string("rcode=0&rdata=") + kHolderSoPin)},
        {"cmsresetuserpincgi",
         cmsAnswer(std::string("rcode=0&userpin=") + kHolderResetPin + "&sopin=" + kHolderSoPin)},
        {"cmsopencardcgi", cmsAnswer(std::string("rcode=0&rdata=") + kNewCardPin)},
        {"rasopencardcgi", std::string("/") + kServersTag + "/ra/verify?card=" + kNewCardRaName},
    };
    std::string page =
        "// The service's settings: its CMS and RA, the CA of its cards and its identifier.\n"
        "// Written by scripts/run for the local test servers.\n"
        "var site = {\n";
    for (const auto& [name, value] : settings)
        page += "    " + std::string(name) + ": \"" + value + "\",\n";
    page += "};\n";
    return page;
}

std::string atrHex() { return VEDORO_DEMO_CARD_ATR; }

}  // namespace demo_card
