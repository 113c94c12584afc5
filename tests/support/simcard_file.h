// Test-side access to the simulated card module (tests/fixtures/simcard).
//
// The module reads its cards from a card file named by the environment variable
// SIMCARD_FILE and keeps them while it is loaded, reading the file again whenever it has
// been replaced or changed since; the token state it changes (PINs, try counters) it writes
// back to the same file at once, so the state survives C_Finalize and the module's unloading.
// What the module saw (loads, initialisations, sessions, every C_* call) it counts in a
// second file beside the card file: "<card file>.events".
//
// A test builds a CardFile, writes it through a TestCard (which makes a temporary
// directory and points SIMCARD_FILE at its card file), runs the code under test, and reads
// back the card (PINs, tries left) and the module's observations.
//
//     simcard::TestCard card;
//     simcard::CardFile file;
//     simcard::Token& token = file.addSlot("Virtual Reader 00").token.value();
//     token.addKeyPair("KEY1", simcard::rsaKeyPem(0), "Holder One");
//     card.write(file);
//     ... InitIccLib ...
//     EXPECT_EQ(card.observations().count("load"), 1);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simcard {

// The environment variable through which the module finds its card file.
inline constexpr const char* kCardFileVariable = "SIMCARD_FILE";

enum class ObjectKind { PublicKey, Certificate, PrivateKey };

// One object on a token. The module lists objects in the order of Token::objects.
struct CardObject {
    ObjectKind kind = ObjectKind::Certificate;
    std::string id;      // CKA_ID, raw bytes
    std::string label;   // CKA_LABEL
    std::string der;     // certificates: CKA_VALUE, the DER X.509 certificate
    std::string keyPem;  // keys: the RSA key pair as a PEM private key; a public key
                         // object shows only its public part (CKA_MODULUS and exponent)
};

struct Token {
    std::string label = "vedoro test card";
    std::string manufacturer = "Simcard";
    std::string model = "C7";                       // "C", "G" or "T", then the card type
    std::string serialNumber = "TP00000000000001";  // 16 characters, family first
    std::string userPin = "12345678";
    std::string soPin = "87654321";
    int userTriesLeft = 3;
    int userMaxTries = 3;
    int soTriesLeft = 3;
    int soMaxTries = 3;
    bool userPinInitialized = true;
    std::vector<CardObject> objects;

    CardObject& addPublicKey(const std::string& id, const std::string& keyPem,
                             const std::string& label = "");
    CardObject& addCertificate(const std::string& id, const std::string& der,
                               const std::string& label = "");
    CardObject& addPrivateKey(const std::string& id, const std::string& keyPem,
                              const std::string& label = "");
    // Appends a public key, a self-signed certificate for commonName and the private
    // key, all with the same CKA_ID; returns the certificate's DER bytes.
    std::string addKeyPair(const std::string& id, const std::string& keyPem,
                           const std::string& commonName);
};

struct Slot {
    unsigned long id = 0;     // CK_SLOT_ID
    std::string description;  // begins with the reader name; blank-padded to 64
    std::string manufacturer = "Simcard";
    unsigned long flags = 0x6;   // CKF_REMOVABLE_DEVICE | CKF_HW_SLOT; the module adds
                                 // CKF_TOKEN_PRESENT when the slot holds a token
    std::optional<Token> token;  // empty: no card in the reader
};

// Faults the module gives on demand. A card file written anew is seen by the next call, so
// a test can change them while the module is loaded.
struct Faults {
    bool getFunctionListFails = false;  // C_GetFunctionList returns CKR_GENERAL_ERROR
    bool initializeFails = false;       // C_Initialize returns CKR_GENERAL_ERROR; the
                                        // module then refuses calls as not initialised
    bool getSlotListFails = false;
    std::optional<unsigned long> slotInfoFailsFor;   // slot ID whose C_GetSlotInfo fails
    std::optional<unsigned long> tokenInfoFailsFor;  // slot ID whose C_GetTokenInfo fails
    bool openSessionFails = false;
    bool closeSessionFails = false;  // the session is closed all the same
    bool getSessionInfoFails = false;
    // C_CloseSession notes "pins_held_at_close" when both PIN buffers of the session's last
    // C_SetPIN still hold what that call was given: the caller keeps them until the close.
    // Opt-in, since it reads the caller's memory after C_SetPIN has returned.
    bool checkPinsHeldAtClose = false;
    std::optional<unsigned long> deviceError;  // ulDeviceError of every C_GetSessionInfo
    // C_GetAttributeValue refuses this attribute type (CKA_ID, CKA_VALUE, ...) of every
    // object with CKR_DEVICE_ERROR, as a card that fails the read; with
    // attributeRefusedForValueOnly only when the value is asked for, not its size.
    std::optional<unsigned long> attributeRefused;
    bool attributeRefusedForValueOnly = false;
    // The cards pulled out in the middle of a run: from the removeCardAtCall-th call of the
    // entry point removeCardAt on (counted from the module's load, that call included),
    // every slot is empty as far as the module can tell, until the module is unloaded. The
    // card file keeps its tokens, so a test reads the card as the run left it.
    std::optional<std::string> removeCardAt;  // an entry point, e.g. "C_Login"
    long removeCardAtCall = 1;
};

struct CardFile {
    std::vector<Slot> slots;
    Faults faults;

    // Appends a slot named after a reader, holding a default token (or none); its ID is
    // 10 more than its position, so IDs and indexes differ.
    Slot& addSlot(const std::string& reader, std::optional<Token> token = Token{});
    Slot* findSlot(unsigned long id);

    // Writes the file atomically (temporary file, then rename). Throws std::runtime_error.
    void save(const std::string& path) const;
    // Throws std::runtime_error when the file cannot be read or parsed.
    static CardFile load(const std::string& path);
};

// The RSA key pair number `index` of the given size as a PEM private key. Keys are made
// once and kept under the fixture directory, so tests do not pay for key generation.
std::string rsaKeyPem(int index, int bits = 2048);

struct CertificateSpec {
    // Subject and issuer as (field, value) pairs, e.g. {"CN", "Holder"}, in order.
    // Values are UTF-8. An empty issuer makes the certificate self-issued.
    std::vector<std::pair<std::string, std::string>> subject;
    std::vector<std::pair<std::string, std::string>> issuer;
    long serial = 1;
    // Validity as "YYYYMMDDHHMMSSZ"; empty means now - 1 day and now + 365 days.
    std::string notBefore;
    std::string notAfter;
    // Extra extensions: object identifier in dotted form, critical flag, DER value
    // (the contents of the extension's OCTET STRING).
    struct Extension {
        std::string oid;
        bool critical = false;
        std::string der;
    };
    std::vector<Extension> extensions;
    // The signer's PEM private key; empty means self-signed with the subject's key.
    std::string issuerKeyPem;
};

// A DER X.509 v3 certificate for the public key of keyPem. Throws std::runtime_error.
std::string makeCertificate(const std::string& keyPem, const CertificateSpec& spec);
std::string selfSignedCertificate(const std::string& keyPem, const std::string& commonName);

// True when signature is a SHA-1 RSA PKCS#1 v1.5 signature of data by the key of the DER
// certificate, as the card makes them.
bool verifySha1RsaSignature(const std::string& certificateDer, const std::string& data,
                            const std::string& signature);

// What the module saw, counted by name:
//   "load", "unload"                library constructor and destructor runs
//   "initialize", "finalize"        successful C_Initialize and C_Finalize
//   "opened", "closed"              sessions opened and closed (also by C_CloseAllSessions
//                                   and C_Finalize)
//   "open_sessions"                 sessions open now
//   "login", "logout"               successful logins and logouts
//   "C_Login", "C_GetSlotList", ... every call of that entry point, failed or not
struct Observations {
    std::map<std::string, long> counts;
    long count(const std::string& name) const;
};

// The path of the module's observation file for a card file.
std::string eventsPath(const std::string& cardFilePath);
Observations readObservations(const std::string& cardFilePath);
// Used by the module to record what it saw: each appends one line, "name N" to add N or
// "name =N" to set the count, so the file can be read at any time and nothing is rewritten.
void addObservation(const std::string& cardFilePath, const std::string& name, long delta);
void setObservation(const std::string& cardFilePath, const std::string& name, long value);

// A card file in a fresh temporary directory, named by SIMCARD_FILE while the object
// lives. The directory is removed, and SIMCARD_FILE unset, at destruction.
class TestCard {
  public:
    TestCard();
    ~TestCard();
    TestCard(const TestCard&) = delete;
    TestCard& operator=(const TestCard&) = delete;

    const std::string& path() const { return path_; }
    const std::string& directory() const { return directory_; }
    void write(const CardFile& file) const;
    CardFile read() const;
    Observations observations() const;
    // Forgets what the module saw so far.
    void clearObservations() const;

  private:
    std::string directory_;
    std::string path_;
};

}  // namespace simcard
