/*
 * Moves the card model between memory and JSON, makes the RSA keys and X.509 certificates that
 * tokens carry, and keeps an append-only log of counts beside the card file. A CardFile is
 * rendered through a property tree and swapped in by a rename; load() looks up the same key names,
 * so a name changed on one side must change on the other. PINs, object IDs, object labels and DER
 * cross the JSON as hex. TestCard ties the parts together: it makes a directory, saves an empty
 * card file there and only then names it in the environment, and the path of the log follows from
 * the path of the card file.
 */
#include "support/simcard_file.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/ossl.h"
#include "support/pem_key.h"

namespace simcard {
namespace {

namespace pt = boost::property_tree;
namespace fs = std::filesystem;

using platform::ossl::Ptr;

// Being noreturn, it lets functions such as kindFromName() and flag() end without a return value.
// The std::runtime_error thrown here matches neither handler in load(), so it reaches the caller
// with its own text.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("simcard: " + what); }

// Two lower-case digits per byte, high half first: "K1" becomes "4b31". The loop variable is
// unsigned so that bytes from 0x80 up still shift to an index of 0 to 15.
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// Gives -1 for a character that is no hex digit. Upper case is accepted too, so a card file edited
// by hand may use it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of toHex(); an empty text gives an empty value. The length check comes first because
// the loop reads digits in pairs and would otherwise index past the last one.
std::string fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) fail("odd-length hex value");
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) fail("bad hex digit");
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

const char* kindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::PublicKey:
            return "public-key";
        case ObjectKind::Certificate:
            return "certificate";
        case ObjectKind::PrivateKey:
            return "private-key";
    }
    // Reached only by a value outside the enumeration; the switch has a case for each named kind.
    return "certificate";
}

ObjectKind kindFromName(const std::string& name) {
    if (name == "public-key") return ObjectKind::PublicKey;
    if (name == "certificate") return ObjectKind::Certificate;
    if (name == "private-key") return ObjectKind::PrivateKey;
    fail("unknown object kind " + name);
}

// Numbers and flags are read from their text here rather than through the tree's stream
// translator, whose optional<T> trips GCC's maybe-uninitialized under the sanitizers.
unsigned long number(const pt::ptree& tree, const char* key) {
    // A missing key throws a ptree_error here, which load() reports as a bad card file.
    std::string text = tree.get<std::string>(key);
    std::size_t used = 0;
    // Base 0 goes by the prefix: "6" and "0x6" both give 6, while "010" is octal and gives 8.
    unsigned long value = std::stoul(text, &used, 0);
    // std::stoul stops quietly at the first character it cannot use, so "12ab" would pass as 12;
    // comparing the used length, 2 of 4, refuses it.
    if (used != text.size()) fail(std::string("bad number for ") + key);
    return value;
}

int integer(const pt::ptree& tree, const char* key) {
    std::string text = tree.get<std::string>(key);
    std::size_t used = 0;
    // A value that does not fit an int throws std::out_of_range, a std::logic_error, which load()
    // catches as well.
    int value = std::stoi(text, &used, 0);
    if (used != text.size()) fail(std::string("bad number for ") + key);
    return value;
}

// An absent flag is false, so a card file may leave out the faults it does not want. The property
// tree writes a bool as "true" or "false", and other spellings such as "1" are refused.
bool flag(const pt::ptree& tree, const char* key) {
    auto text = tree.get_optional<std::string>(key);
    if (!text) return false;
    if (*text == "true") return true;
    if (*text == "false") return false;
    fail(std::string("bad flag for ") + key);
}

// An unset value leaves its key out altogether, and optionalNumber() reads the missing key back as
// unset. That keeps a stored 0 distinct from no value.
template <typename T>
void putOptional(pt::ptree& tree, const char* key, const std::optional<T>& value) {
    if (value) tree.put(key, *value);
}

// Only absence gives nullopt; a key that is present with bad text still fails in number().
std::optional<unsigned long> optionalNumber(const pt::ptree& tree, const char* key) {
    if (!tree.get_optional<std::string>(key)) return std::nullopt;
    return number(tree, key);
}

pt::ptree tokenTree(const Token& t) {
    pt::ptree tree;
    tree.put("label", t.label);
    tree.put("manufacturer", t.manufacturer);
    tree.put("model", t.model);
    tree.put("serialNumber", t.serialNumber);
    // PINs are byte strings that may hold bytes JSON text cannot carry as they are, hence the hex:
    // "1234" is stored as "31323334".
    tree.put("userPin", toHex(t.userPin));
    tree.put("soPin", toHex(t.soPin));
    tree.put("userTriesLeft", t.userTriesLeft);
    tree.put("userMaxTries", t.userMaxTries);
    tree.put("soTriesLeft", t.soTriesLeft);
    tree.put("soMaxTries", t.soMaxTries);
    tree.put("userPinInitialized", t.userPinInitialized);
    pt::ptree objects;
    for (const CardObject& o : t.objects) {
        pt::ptree obj;
        obj.put("kind", kindName(o.kind));
        obj.put("id", toHex(o.id));
        obj.put("label", toHex(o.label));
        obj.put("der", toHex(o.der));
        obj.put("keyPem", o.keyPem);
        // Children with empty names are what the JSON writer turns into an array. Their order is
        // kept, and with it the order of the objects on the token.
        objects.push_back({"", obj});
    }
    // A token without objects gets a childless node, which the JSON writer puts out as an empty
    // string; tokenFromTree() then loops over no children.
    tree.add_child("objects", objects);
    return tree;
}

// Keys read with get() must be present, or the load fails. Only the flag and the object list may
// be missing, and a missing userPinInitialized reads as false although a new Token starts with
// true.
Token tokenFromTree(const pt::ptree& tree) {
    Token t;
    t.label = tree.get<std::string>("label");
    t.manufacturer = tree.get<std::string>("manufacturer");
    t.model = tree.get<std::string>("model");
    t.serialNumber = tree.get<std::string>("serialNumber");
    t.userPin = fromHex(tree.get<std::string>("userPin"));
    t.soPin = fromHex(tree.get<std::string>("soPin"));
    t.userTriesLeft = integer(tree, "userTriesLeft");
    t.userMaxTries = integer(tree, "userMaxTries");
    t.soTriesLeft = integer(tree, "soTriesLeft");
    t.soMaxTries = integer(tree, "soMaxTries");
    t.userPinInitialized = flag(tree, "userPinInitialized");
    if (auto objects = tree.get_child_optional("objects")) {
        for (const auto& entry : *objects) {
            const pt::ptree& obj = entry.second;
            CardObject o;
            o.kind = kindFromName(obj.get<std::string>("kind"));
            o.id = fromHex(obj.get<std::string>("id"));
            o.label = fromHex(obj.get<std::string>("label"));
            o.der = fromHex(obj.get<std::string>("der"));
            o.keyPem = obj.get<std::string>("keyPem");
            t.objects.push_back(std::move(o));
        }
    }
    return t;
}

// Writes beside the target and renames over it, so a reader never sees half a file.
void writeAtomically(const std::string& path, const std::string& content) {
    // The temporary file lies in the target's directory because rename() cannot cross file
    // systems. The process ID keeps processes that write the same target off each other's
    // temporary file.
    std::string temp = path + ".tmp." + std::to_string(getpid());
    {
        // The stream lives in its own block so that it is closed before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) fail("cannot write " + temp);
        out << content;
        // Output is buffered, so a full disk may show only at the flush; the destructor would
        // close the stream without reporting it.
        out.flush();
        if (!out) fail("cannot write " + temp);
    }
    // An existing target is replaced in one step. When that fails the old target stays as it was
    // and the temporary file is removed.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        fail("cannot rename " + temp);
    }
}

// Turns a null result into an exception, so callers can use the key without a check.
Ptr<EVP_PKEY> keyFromPem(const std::string& pem) {
    Ptr<EVP_PKEY> key = testssl::privateKeyFromPem(pem);
    if (!key) fail("not a PEM private key");
    return key;
}

std::string generateKeyPem(int bits) {
    Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
        fail("RSA key generation");
    // Ownership is taken at once, so the key is freed even if a later step throws.
    Ptr<EVP_PKEY> key(raw);
    Ptr<BIO> bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, so reading it back needs no passphrase.
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("PEM_write_bio_PrivateKey");
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes must be copied into the string
    // before the BIO is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Position -1 with set 0 appends each field as a relative name of its own, so the name keeps the
// order of the list. The length is passed explicitly, so a value may hold a zero byte.
void setName(X509_NAME* name, const std::vector<std::pair<std::string, std::string>>& fields) {
    for (const auto& [field, value] : fields) {
        if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int>(value.size()), -1, 0) != 1)
            fail("bad name field " + field);
    }
}

// An empty text means the current time moved by defaultDays, which may be negative:
// makeCertificate() passes -1 for the start and 365 for the end. Given texts must have the form
// X.509 allows; OpenSSL stores years up to 2049 as UTCTime, so "20300101000000Z" is kept as
// "300101000000Z".
void setTime(ASN1_TIME* time, const std::string& text, long defaultDays) {
    if (text.empty()) {
        if (!X509_time_adj_ex(time, static_cast<int>(defaultDays), 0, nullptr))
            fail("X509_time_adj_ex");
    } else if (ASN1_TIME_set_string_X509(time, text.c_str()) != 1) {
        fail("bad time " + text);
    }
}

}  // namespace

// The reference points into the objects vector, so a later add may leave it dangling. The PEM is
// stored unparsed, and a key object has an empty der.
CardObject& Token::addPublicKey(const std::string& id, const std::string& keyPem,
                                const std::string& label) {
    objects.push_back({ObjectKind::PublicKey, id, label, "", keyPem});
    return objects.back();
}

// The DER is stored as given, without parsing, so a test can put malformed certificates on a
// token. The keyPem stays empty.
CardObject& Token::addCertificate(const std::string& id, const std::string& der,
                                  const std::string& label) {
    objects.push_back({ObjectKind::Certificate, id, label, der, ""});
    return objects.back();
}

CardObject& Token::addPrivateKey(const std::string& id, const std::string& keyPem,
                                 const std::string& label) {
    objects.push_back({ObjectKind::PrivateKey, id, label, "", keyPem});
    return objects.back();
}

std::string Token::addKeyPair(const std::string& id, const std::string& keyPem,
                              const std::string& commonName) {
    // Made before anything is appended: a bad key throws here and leaves the token's objects
    // unchanged.
    std::string der = selfSignedCertificate(keyPem, commonName);
    addPublicKey(id, keyPem, commonName);
    addCertificate(id, der, commonName);
    addPrivateKey(id, keyPem, commonName);
    return der;
}

Slot& CardFile::addSlot(const std::string& reader, std::optional<Token> token) {
    Slot slot;
    // Taken before the slot is appended, so the first slot gets 10 and the second 11. A test that
    // mixes up ID and index then fails visibly.
    slot.id = 10 + slots.size();
    slot.description = reader;
    slot.token = std::move(token);
    slots.push_back(std::move(slot));
    // Good until the slots vector next grows, as its elements may then move.
    return slots.back();
}

// Null when no slot has the ID. The pointer goes stale when the slots vector changes.
Slot* CardFile::findSlot(unsigned long id) {
    for (Slot& s : slots)
        if (s.id == id) return &s;
    return nullptr;
}

void CardFile::save(const std::string& path) const {
    pt::ptree root;
    pt::ptree slotTrees;
    for (const Slot& s : slots) {
        pt::ptree tree;
        tree.put("id", s.id);
        tree.put("description", s.description);
        tree.put("manufacturer", s.manufacturer);
        tree.put("flags", s.flags);
        // An empty reader has no "token" key at all, which load() reads back as an empty optional.
        if (s.token) tree.add_child("token", tokenTree(*s.token));
        slotTrees.push_back({"", tree});
    }
    root.add_child("slots", slotTrees);
    pt::ptree faultTree;
    faultTree.put("getFunctionListFails", faults.getFunctionListFails);
    faultTree.put("initializeFails", faults.initializeFails);
    faultTree.put("getSlotListFails", faults.getSlotListFails);
    putOptional(faultTree, "slotInfoFailsFor", faults.slotInfoFailsFor);
    putOptional(faultTree, "tokenInfoFailsFor", faults.tokenInfoFailsFor);
    faultTree.put("openSessionFails", faults.openSessionFails);
    faultTree.put("closeSessionFails", faults.closeSessionFails);
    faultTree.put("getSessionInfoFails", faults.getSessionInfoFails);
    faultTree.put("checkPinsHeldAtClose", faults.checkPinsHeldAtClose);
    putOptional(faultTree, "deviceError", faults.deviceError);
    putOptional(faultTree, "attributeRefused", faults.attributeRefused);
    faultTree.put("attributeRefusedForValueOnly", faults.attributeRefusedForValueOnly);
    // The call number means something only together with the entry point, so the two keys are
    // written or left out as a pair.
    if (faults.removeCardAt) {
        faultTree.put("removeCardAt", *faults.removeCardAt);
        faultTree.put("removeCardAtCall", faults.removeCardAtCall);
    }
    root.add_child("faults", faultTree);
    // The whole text is built in memory first, so an error while rendering leaves the existing
    // card file untouched.
    std::ostringstream out;
    pt::write_json(out, root);
    writeAtomically(path, out.str());
}

CardFile CardFile::load(const std::string& path) {
    pt::ptree root;
    try {
        pt::read_json(path, root);
        CardFile file;
        // Both "slots" and "faults" may be missing; the defaults of CardFile then stand.
        if (auto slotTrees = root.get_child_optional("slots")) {
            for (const auto& entry : *slotTrees) {
                const pt::ptree& tree = entry.second;
                Slot s;
                s.id = number(tree, "id");
                s.description = tree.get<std::string>("description");
                s.manufacturer = tree.get<std::string>("manufacturer");
                s.flags = number(tree, "flags");
                if (auto token = tree.get_child_optional("token")) s.token = tokenFromTree(*token);
                file.slots.push_back(std::move(s));
            }
        }
        if (auto f = root.get_child_optional("faults")) {
            Faults& faults = file.faults;
            faults.getFunctionListFails = flag(*f, "getFunctionListFails");
            faults.initializeFails = flag(*f, "initializeFails");
            faults.getSlotListFails = flag(*f, "getSlotListFails");
            faults.slotInfoFailsFor = optionalNumber(*f, "slotInfoFailsFor");
            faults.tokenInfoFailsFor = optionalNumber(*f, "tokenInfoFailsFor");
            faults.openSessionFails = flag(*f, "openSessionFails");
            faults.closeSessionFails = flag(*f, "closeSessionFails");
            faults.getSessionInfoFails = flag(*f, "getSessionInfoFails");
            faults.checkPinsHeldAtClose = flag(*f, "checkPinsHeldAtClose");
            faults.deviceError = optionalNumber(*f, "deviceError");
            faults.attributeRefused = optionalNumber(*f, "attributeRefused");
            faults.attributeRefusedForValueOnly = flag(*f, "attributeRefusedForValueOnly");
            if (auto at = f->get_optional<std::string>("removeCardAt")) {
                faults.removeCardAt = *at;
                // Without a count the cards go at the first call of the entry point.
                faults.removeCardAtCall = f->get<long>("removeCardAtCall", 1);
            }
        }
        return file;
    } catch (const pt::ptree_error& e) {
        // Covers a file that cannot be opened, broken JSON and missing keys, and adds the path to
        // the message.
        fail(std::string("bad card file ") + path + ": " + e.what());
    } catch (const std::logic_error& e) {  // std::stoul and friends
        fail(std::string("bad card file ") + path + ": " + e.what());
    }
}

// Index 0 at 2048 bits is "keys/rsa-2048-0.pem" in the fixture directory. A file already there is
// returned as it is; a key is generated only when it cannot be opened.
std::string rsaKeyPem(int index, int bits) {
    std::string dir = std::string(VEDORO_FIXTURE_DIR) + "/keys";
    std::string path = dir + "/rsa-" + std::to_string(bits) + "-" + std::to_string(index) + ".pem";
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::string pem = generateKeyPem(bits);
    std::error_code ignored;
    // The error is not looked at here, because without the directory the write below fails and
    // reports it.
    fs::create_directories(dir, ignored);
    // Tests running side by side may both make the key. The first one published stays: a
    // rename over it would change the key under a test that already made a certificate for
    // it, so the new file is linked in, never over.
    const std::string temp = path + ".new." + std::to_string(getpid());
    // The private name is complete before it is linked, so the shared name never shows a partly
    // written key.
    writeAtomically(temp, pem);
    // Unlike rename(), link() refuses an existing target, and EEXIST then means that another
    // process was first. The result is settled before std::remove(), which may change errno.
    const bool published = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    std::remove(temp.c_str());
    if (!published) fail("cannot publish " + path);
    // Read back rather than returning pem: if another process published first, the file holds its
    // key and not the one generated here.
    std::ifstream again(path, std::ios::binary);
    std::ostringstream content;
    content << again.rdbuf();
    return content.str();
}

// Issuer name and signer are independent: an issuer without issuerKeyPem gives a certificate that
// names another issuer but is signed with its own key.
std::string makeCertificate(const std::string& keyPem, const CertificateSpec& spec) {
    Ptr<EVP_PKEY> key = keyFromPem(keyPem);
    Ptr<EVP_PKEY> signer = spec.issuerKeyPem.empty() ? nullptr : keyFromPem(spec.issuerKeyPem);
    Ptr<X509> cert(X509_new());
    if (!cert) fail("X509_new");
    // The version field counts from zero, so 2 stands for v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
    setName(X509_get_subject_name(cert.get()), spec.subject);
    setName(X509_get_issuer_name(cert.get()), spec.issuer.empty() ? spec.subject : spec.issuer);
    setTime(X509_getm_notBefore(cert.get()), spec.notBefore, -1);
    setTime(X509_getm_notAfter(cert.get()), spec.notAfter, 365);
    // Only the public half of the key pair goes into the certificate.
    if (X509_set_pubkey(cert.get(), key.get()) != 1) fail("X509_set_pubkey");
    for (const auto& ext : spec.extensions) {
        Ptr<ASN1_OBJECT> oid(OBJ_txt2obj(ext.oid.c_str(), 1));
        Ptr<ASN1_OCTET_STRING> value(ASN1_OCTET_STRING_new());
        if (!oid || !value ||
            ASN1_OCTET_STRING_set(value.get(),
                                  reinterpret_cast<const unsigned char*>(ext.der.data()),
                                  static_cast<int>(ext.der.size())) != 1)
            fail("bad extension " + ext.oid);
        // OpenSSL copies the identifier and value into the extension, and the extension into the
        // certificate, so the local pointers keep ownership. The DER goes in unparsed, and -1
        // appends, which keeps the order of the spec.
        Ptr<X509_EXTENSION> extension(
            X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), ext.critical ? 1 : 0, value.get()));
        if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1)
            fail("X509_add_ext " + ext.oid);
    }
    // Signing comes last because the signature covers the fields set above; a change after it
    // would make the signature invalid. Success returns the signature's length, hence the test for
    // 0 or less.
    if (X509_sign(cert.get(), signer ? signer.get() : key.get(), EVP_sha256()) <= 0)
        fail("X509_sign");
    // With a null target this only measures the encoding, so the string can be sized before the
    // second call fills it.
    int size = i2d_X509(cert.get(), nullptr);
    if (size <= 0) fail("i2d_X509");
    std::string der(static_cast<std::size_t>(size), '\0');
    // i2d_X509 moves the pointer past what it wrote, so it gets a copy of its own.
    unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert.get(), &p);
    return der;
}

// With only a subject given, the issuer repeats it, the serial is 1 and the validity runs from
// yesterday for 366 days.
std::string selfSignedCertificate(const std::string& keyPem, const std::string& commonName) {
    CertificateSpec spec;
    spec.subject = {{"CN", commonName}};
    return makeCertificate(keyPem, spec);
}

// A certificate that does not parse gives false, not an exception, so a test can assert on the
// result directly. data is the message itself; it is hashed here.
bool verifySha1RsaSignature(const std::string& certificateDer, const std::string& data,
                            const std::string& signature) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
    Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    if (!cert) return false;
    Ptr<EVP_PKEY> key(X509_get_pubkey(cert.get()));
    Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1)
        return false;
    // A mismatch returns 0 and other errors may be negative, so only 1 counts as valid.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

// Uses find() because operator[] would insert the name and does not work on a const map. A name
// never recorded counts 0.
long Observations::count(const std::string& name) const {
    auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
}

// For "card.json" this is "card.json.events". Reader and writer both go through here, so they
// agree on the place.
std::string eventsPath(const std::string& cardFilePath) { return cardFilePath + ".events"; }

// Replays the log from the top, so order matters: "opened 1", "opened 1", "open_sessions =2",
// "open_sessions =1" end as opened 2 and open_sessions 1. A log that does not exist yet gives no
// counts.
Observations readObservations(const std::string& cardFilePath) {
    Observations seen;
    std::ifstream in(eventsPath(cardFilePath));
    std::string name, value;
    while (in >> name >> value) {
        // The extraction above succeeded, so value has at least one character.
        bool set = value[0] == '=';
        std::size_t used = 0;
        long number = 0;
        try {
            number = std::stol(value.substr(set ? 1 : 0), &used);
        } catch (const std::logic_error&) {
            fail("bad events line " + name + " " + value);
        }
        if (set)
            seen.counts[name] = number;
        else
            seen.counts[name] += number;
    }
    return seen;
}

namespace {

// One line in one write to a file opened for appending: a reader sees whole lines only.
void appendLine(const std::string& cardFilePath, const std::string& line) {
    const std::string path = eventsPath(cardFilePath);
    // O_APPEND puts each write at the current end, so processes sharing the log do not overwrite
    // one another. O_CREAT starts the log again after clearObservations() has removed it.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot open " + path);
    ssize_t written = write(fd, line.data(), line.size());
    // Closed before the result is tested, so the descriptor is not leaked when fail() throws.
    close(fd);
    if (written != static_cast<ssize_t>(line.size())) fail("cannot write " + path);
}

}  // namespace

// The name must hold no white space, since the reader splits on it. A negative delta lowers the
// count.
void addObservation(const std::string& cardFilePath, const std::string& name, long delta) {
    appendLine(cardFilePath, name + ' ' + std::to_string(delta) + '\n');
}

// No space may follow the "=": the reader takes sign and number as one word.
void setObservation(const std::string& cardFilePath, const std::string& name, long value) {
    appendLine(cardFilePath, name + " =" + std::to_string(value) + '\n');
}

TestCard::TestCard() {
    std::string pattern = (fs::temp_directory_path() / "simcard-XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so the string holds the real directory name
    // afterwards.
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    directory_ = pattern;
    path_ = directory_ + "/card.json";
    // Saved before the variable is set, so whoever follows the variable finds a card file that
    // parses, with no slots in it.
    CardFile().save(path_);
    setenv(kCardFileVariable, path_.c_str(), 1);
}

// The variable is unset, not put back to an earlier value, so two TestCards should not live at the
// same time. The error_code form of remove_all keeps file system errors from throwing out of the
// destructor.
TestCard::~TestCard() {
    unsetenv(kCardFileVariable);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

// Replaces the whole file, including PINs and try counters changed in it since. To keep those,
// read() first, change the result and write that.
void TestCard::write(const CardFile& file) const { file.save(path_); }
CardFile TestCard::read() const { return CardFile::load(path_); }
Observations TestCard::observations() const { return readObservations(path_); }
void TestCard::clearObservations() const {
    std::error_code ignored;
    // With the log gone each count reads as 0 again; removing a log that does not exist is no
    // error.
    fs::remove(eventsPath(path_), ignored);
}

}  // namespace simcard
