// The card operations on an open session: PINs, certificates by kind, signing with a card
// key, and the token serial number. Each logs in and out within the call, except
// VerifyPin, which leaves the user logged in for what follows.
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "card/icc_internal.h"

namespace {

// PKCS#11 fixes the token's serial number at 16 blank-padded bytes with no terminator, so this
// length counts the padding too.
constexpr std::int32_t kSerialLength = 16;
// Kinds 1 to 6 double as 1-based positions in the order the module lists the keys: position n is
// keys[n - 1].
constexpr std::int32_t kFirstKeyKind = 1;
constexpr std::int32_t kLastKeyKind = 6;
const std::string kRootCaId = "ROOTCACert";
const std::string kCaId = "CACert";
// The third key's ID "SIGN" names its certificate "SIGN02".
const std::string kSignKeyId = "SIGN";
const std::string kSignCertificateId = "SIGN02";

// PKCS#11 declares PIN inputs without const. The cast copies nothing, so the caller's bytes must
// stay valid during the call.
CK_UTF8CHAR_PTR pinBytes(const unsigned char* pin) { return const_cast<CK_UTF8CHAR_PTR>(pin); }

// A length the module would read as a huge unsigned count, or bytes that are not there,
// never reach the module.
bool validBytes(const unsigned char* bytes, std::int32_t length) {
    // Null with length 0 passes as empty input; null with length 4, or any pointer with length -1,
    // is refused.
    return length >= 0 && (bytes || length == 0);
}

// A second session of UnblockPin's, closed on every path; close() reports the closing.
class SecondSession {
public:
    explicit SecondSession(CK_SESSION_HANDLE handle) : handle_(handle) {}
    ~SecondSession() {
        if (open_) iccFunctionList->C_CloseSession(handle_);
    }
    // A copy would close the same handle a second time.
    SecondSession(const SecondSession&) = delete;
    SecondSession& operator=(const SecondSession&) = delete;
    CK_SESSION_HANDLE handle() const { return handle_; }
    CK_RV close() {
        // Cleared before the call, so the destructor does not try again even when this closing
        // fails.
        open_ = false;
        return iccFunctionList->C_CloseSession(handle_);
    }

private:
    CK_SESSION_HANDLE handle_;
    bool open_ = true;
};

// Logs out when SignWithCardKey returns, whoever logged in.
class LogoutOnReturn {
public:
    explicit LogoutOnReturn(CK_SESSION_HANDLE handle) : handle_(handle) {}
    // Runs at each return after the guard is declared, the size query included.
    ~LogoutOnReturn() { iccFunctionList->C_Logout(handle_); }
    LogoutOnReturn(const LogoutOnReturn&) = delete;
    LogoutOnReturn& operator=(const LogoutOnReturn&) = delete;

private:
    CK_SESSION_HANDLE handle_;
};

// The length of an attribute, or false when the module cannot give one that fits a
// signed 32-bit length.
bool attributeLength(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                     CK_ULONG* length) {
    // A null value pointer makes the module report the length alone.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (iccFunctionList->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK)
        return false;
    // This also catches CK_UNAVAILABLE_INFORMATION, which is all one bits, and lets callers cast
    // the length to a signed 32-bit value.
    if (attribute.ulValueLen > static_cast<CK_ULONG>(std::numeric_limits<std::int32_t>::max()))
        return false;
    *length = attribute.ulValueLen;
    return true;
}

// Room for an attribute read whole (a key's CKA_ID): far beyond any real one, and a module
// claiming up to 2 GiB gets a refusal rather than that much memory.
constexpr CK_ULONG kReadAttributeLimit = CK_ULONG{64} * 1024;

bool readAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   std::string* value) {
    // Asks for the length first, then for the bytes. A failure after the assign below leaves
    // *value changed, so callers use it only on true.
    CK_ULONG length = 0;
    if (!attributeLength(session, object, type, &length) || length > kReadAttributeLimit)
        return false;
    try {
        value->assign(length, '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    CK_ATTRIBUTE attribute{type, value->data(), length};
    // A second length above the room would make the resize below append zero bytes that the module
    // never supplied.
    if (iccFunctionList->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen > length)
        return false;
    value->resize(attribute.ulValueLen);
    return true;
}

// The slot text: the CK_SLOT_INFO record up to its first zero byte, never past its end.
std::size_t slotTextLength(const CK_SLOT_INFO& info) {
    // The record starts with two blank-padded texts of 64 and 32 bytes. When neither holds a zero
    // byte, the scan runs on into the flags: on a little-endian machine, flags of 1 give a length
    // of 97.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    const void* zero = std::memchr(bytes, 0, sizeof info);
    return zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes)
                : sizeof info;
}

IccResult readRawCertificate(const IccSession* session, CK_SLOT_INFO& slotInfo, CertKind kind,
                             unsigned char* buffer, std::int32_t* length) {
    // The module answers a seed of the slot text with the PC/SC handle of that slot's card.
    iccFunctionList->C_SeedRandom(session->hSession, reinterpret_cast<CK_BYTE_PTR>(&slotInfo),
                                  slotTextLength(slotInfo));
    // Zeroed so that a call that writes nothing yields handle 0 rather than stack contents.
    unsigned char handleBytes[4] = {0, 0, 0, 0};
    iccFunctionList->C_GenerateRandom(session->hSession, handleBytes, sizeof handleBytes);
    // The four bytes are taken in the machine's own order. Going through an unsigned type keeps a
    // set top bit from turning the handle negative where long has 64 bits.
    std::uint32_t handle = 0;
    std::memcpy(&handle, handleBytes, sizeof handle);
    return ReadCertificateFile(static_cast<long>(handle), kind, buffer, length);
}

// The CKA_ID of the certificate that goes with a key kind, or a card result code.
IccResult keyCertificateId(CK_SESSION_HANDLE session, CertKind kind, std::string* id) {
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE byClass[] = {{CKA_CLASS, &publicKey, sizeof publicKey}};
    CK_OBJECT_HANDLE keys[ICC_MAX_OBJECTS];
    CK_ULONG found = 0;
    if (FindCardObjects(session, byClass, 1, keys, ICC_MAX_OBJECTS, &found) != CKR_OK || found == 0)
        return ICC_ERR_KEY_NOT_FOUND;
    // The range is tested after the search, which fixes the error order: with three keys, kind 7
    // gives ICC_ERR_BAD_KIND and kind 4 gives ICC_ERR_KEY_NOT_FOUND, but with no keys both give
    // ICC_ERR_KEY_NOT_FOUND.
    if (kind < kFirstKeyKind || kind > kLastKeyKind) return ICC_ERR_BAD_KIND;
    if (static_cast<CK_ULONG>(kind) > found) return ICC_ERR_KEY_NOT_FOUND;
    if (!readAttribute(session, keys[kind - 1], CKA_ID, id)) return ICC_ERR_ATTRIBUTE;
    // The renaming depends on position as well as ID: a key "SIGN" in another position keeps its
    // ID for the certificate search.
    if (kind == CERT_KIND_KEY3 && *id == kSignKeyId) *id = kSignCertificateId;
    return ICC_OK;
}

}  // namespace

IccResult VerifyPin(IccSession* session, std::int32_t, const unsigned char* pin,
                    std::int32_t pinLength) {
    if (!IsOpenIccSession(session)) return ICC_ERR_BAD_SESSION;
    if (!validBytes(pin, pinLength)) return CKR_ARGUMENTS_BAD;
    CK_SESSION_HANDLE h = session->hSession;
    CK_ULONG length = static_cast<CK_ULONG>(pinLength);
    CK_RV rv = iccFunctionList->C_Login(h, CKU_USER, pinBytes(pin), length);
    if (rv == CKR_OK) return ICC_OK;
    if (rv == CKR_USER_ALREADY_LOGGED_IN) {
        // Logged in before: prove the PIN again rather than take the old login for it.
        iccFunctionList->C_Logout(h);
        // If this login fails, the earlier one has already been given up, so the caller must not
        // count on it.
        rv = iccFunctionList->C_Login(h, CKU_USER, pinBytes(pin), length);
        return rv == CKR_OK ? ICC_OK : MapCardError(h, rv);
    }
    // For these two outcomes the card's own word says more. For example, 0x63C2, two tries left,
    // has both bits of 0x6000 set and is returned in place of CKR_PIN_INCORRECT.
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) return MapCardError(h, rv);
    return static_cast<IccResult>(rv);
}

IccResult ChangePin(IccSession* session, std::int32_t, const unsigned char* oldPin,
                    std::int32_t oldLength, const unsigned char* newPin, std::int32_t newLength) {
    if (!IsOpenIccSession(session)) return ICC_ERR_BAD_SESSION;
    if (!validBytes(oldPin, oldLength) || !validBytes(newPin, newLength)) return CKR_ARGUMENTS_BAD;
    // No login is needed first, because C_SetPIN checks the old PIN itself. It does need a
    // read/write session, which OpenCardSession asks for.
    CK_RV rv = iccFunctionList->C_SetPIN(session->hSession, pinBytes(oldPin),
                                         static_cast<CK_ULONG>(oldLength), pinBytes(newPin),
                                         static_cast<CK_ULONG>(newLength));
    return rv == CKR_OK ? ICC_OK : MapCardError(session->hSession, rv);
}

IccResult UnblockPin(IccSession* session, std::int32_t, const unsigned char* soPin,
                     std::int32_t soLength, const unsigned char* newPin, std::int32_t newLength) {
    if (!IsOpenIccSession(session)) return ICC_ERR_BAD_SESSION;
    if (!validBytes(soPin, soLength) || !validBytes(newPin, newLength)) return CKR_ARGUMENTS_BAD;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    CK_RV rv = iccFunctionList->C_OpenSession(session->slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                              nullptr, nullptr, &handle);
    // No session was opened, so there is none for MapCardError to query.
    if (rv != CKR_OK) return static_cast<IccResult>(rv);
    SecondSession second(handle);
    // PKCS#11 shares the login state among all the application's sessions with a token. A user
    // login left by VerifyPin therefore makes this fail with CKR_USER_ANOTHER_ALREADY_LOGGED_IN.
    rv = iccFunctionList->C_Login(handle, CKU_SO, pinBytes(soPin), static_cast<CK_ULONG>(soLength));
    // The result is worked out before the guard's destructor runs, so MapCardError still finds the
    // session open.
    if (rv != CKR_OK) return MapCardError(handle, rv);
    // C_InitPIN sets the user PIN without the old one, and works only under the security officer's
    // login.
    rv = iccFunctionList->C_InitPIN(handle, pinBytes(newPin), static_cast<CK_ULONG>(newLength));
    if (rv != CKR_OK) {
        // Read before the logout, a further module call that may replace the device error.
        IccResult result = MapCardError(handle, rv);
        iccFunctionList->C_Logout(handle);
        return result;
    }
    // Closing this session alone would not end the login while the caller's session stays open,
    // which would then remain logged in as security officer.
    iccFunctionList->C_Logout(handle);
    // Closed by hand so that a failure reaches the caller; the new PIN is already set by then.
    rv = second.close();
    return rv == CKR_OK ? ICC_OK : static_cast<IccResult>(rv);
}

IccResult ReadCardCertificate(IccSession* session, CertKind kind, unsigned char* buffer,
                              std::int32_t* length) {
    if (!IsOpenIccSession(session)) return ICC_ERR_BAD_SESSION;
    if (!length) return ICC_ERR_BUFFER_TOO_SMALL;
    CK_SESSION_HANDLE h = session->hSession;
    CK_SLOT_INFO slotInfo;
    std::memset(&slotInfo, 0, sizeof slotInfo);
    if (iccFunctionList->C_GetSlotInfo(session->slotID, &slotInfo) != CKR_OK)
        return ICC_ERR_SLOT_INFO;
    CK_TOKEN_INFO tokenInfo;
    std::memset(&tokenInfo, 0, sizeof tokenInfo);
    if (iccFunctionList->C_GetTokenInfo(session->slotID, &tokenInfo) != CKR_OK)
        return ICC_ERR_TOKEN_INFO;

    bool caKind = kind == CERT_KIND_ROOT_CA || kind == CERT_KIND_CA;
    // This path leaves before the buffer checks below, so ReadCertificateFile gets the caller's
    // buffer and length as they came.
    if (caKind && tokenInfo.model[0] == 'G')
        return readRawCertificate(session, slotInfo, kind, buffer, length);

    std::string id;
    try {
        if (caKind) {
            id = kind == CERT_KIND_ROOT_CA ? kRootCaId : kCaId;
        } else {
            IccResult rv = keyCertificateId(h, kind, &id);
            if (rv != ICC_OK) return rv;
        }
    } catch (const std::bad_alloc&) {
        return ICC_ERR_ATTRIBUTE;
    }

    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    // Both attributes must match: the class keeps out a key that carries the same CKA_ID. The
    // template points into id, which must stay unchanged until the search ends.
    CK_ATTRIBUTE byId[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                           {CKA_ID, id.data(), id.size()}};
    CK_OBJECT_HANDLE certificates[ICC_MAX_OBJECTS];
    CK_ULONG found = 0;
    if (FindCardObjects(h, byId, 2, certificates, ICC_MAX_OBJECTS, &found) != CKR_OK || found == 0)
        return ICC_ERR_CERT_NOT_FOUND;

    CK_ULONG needed = 0;
    // The first match is the one used. Its size is measured even for a size query, so that query
    // costs the whole search.
    if (!attributeLength(h, certificates[0], CKA_VALUE, &needed)) return ICC_ERR_ATTRIBUTE;
    if (!buffer) {
        *length = static_cast<std::int32_t>(needed);
        return ICC_OK;
    }
    // With 1200 bytes needed and room for 1000, the caller gets 1200 back and nothing is written.
    // A negative length also ends here, so the cast below never sees one.
    if (*length < static_cast<std::int32_t>(needed)) {
        *length = static_cast<std::int32_t>(needed);
        return ICC_ERR_BUFFER_TOO_SMALL;
    }
    CK_ATTRIBUTE value{CKA_VALUE, buffer, static_cast<CK_ULONG>(*length)};
    if (iccFunctionList->C_GetAttributeValue(h, certificates[0], &value, 1) != CKR_OK ||
        value.ulValueLen > static_cast<CK_ULONG>(*length))
        return ICC_ERR_ATTRIBUTE;
    *length = static_cast<std::int32_t>(value.ulValueLen);
    return ICC_OK;
}

IccResult SignWithCardKey(IccSession* session, std::int32_t keyIndex, const unsigned char* data,
                          std::int32_t dataLength, unsigned char* signature,
                          std::int32_t* signatureLength, const unsigned char* pin,
                          std::int32_t pinLength) {
    if (keyIndex < kFirstKeyKind || keyIndex > kLastKeyKind) return ICC_ERR_BAD_KIND;
    if (!IsOpenIccSession(session)) return ICC_ERR_BAD_SESSION;
    if (!signatureLength) return ICC_ERR_BUFFER_TOO_SMALL;
    if (!validBytes(pin, pinLength) || !validBytes(data, dataLength)) return CKR_ARGUMENTS_BAD;
    CK_SESSION_HANDLE h = session->hSession;
    CK_RV rv =
        iccFunctionList->C_Login(h, CKU_USER, pinBytes(pin), static_cast<CK_ULONG>(pinLength));
    // An existing user login serves as well, but the guard below ends it on return, so a login
    // from VerifyPin does not outlast this call.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return MapCardError(h, rv);
    // Declared after the login check, so a failed login is not followed by a logout.
    LogoutOnReturn logout(h);

    // Private keys are normally visible only to a logged-in user, so the search has to follow the
    // login.
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_ATTRIBUTE signingKeys[] = {{CKA_CLASS, &privateKey, sizeof privateKey},
                                  {CKA_KEY_TYPE, &rsa, sizeof rsa}};
    CK_OBJECT_HANDLE keys[ICC_MAX_OBJECTS];
    CK_ULONG found = 0;
    // The index counts RSA private keys in the module's order, not the public keys that
    // ReadCardCertificate counts.
    if (FindCardObjects(h, signingKeys, 2, keys, ICC_MAX_OBJECTS, &found) != CKR_OK ||
        found < static_cast<CK_ULONG>(keyIndex))
        return ICC_ERR_KEY_NOT_FOUND;
    CK_OBJECT_HANDLE key = keys[keyIndex - 1];

    CK_ULONG needed = 0;
    // An RSA signature is as long as the modulus, 256 bytes for a 2048-bit key. Taking the size
    // from there means a size query or a short buffer starts no signing operation.
    if (!attributeLength(h, key, CKA_MODULUS, &needed)) return ICC_ERR_ATTRIBUTE;
    if (!signature) {
        *signatureLength = static_cast<std::int32_t>(needed);
        return ICC_OK;
    }
    if (*signatureLength < static_cast<std::int32_t>(needed)) {
        *signatureLength = static_cast<std::int32_t>(needed);
        return ICC_ERR_BUFFER_TOO_SMALL;
    }
    // This mechanism hashes the data itself before padding and signing, so callers pass the
    // message, not a digest.
    CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};
    rv = iccFunctionList->C_SignInit(h, &mechanism, key);
    if (rv != CKR_OK) return static_cast<IccResult>(rv);
    // Carries the room in and the signature's length out.
    CK_ULONG written = static_cast<CK_ULONG>(*signatureLength);
    rv = iccFunctionList->C_Sign(h, const_cast<CK_BYTE_PTR>(data),
                                 static_cast<CK_ULONG>(dataLength), signature, &written);
    if (rv != CKR_OK) return static_cast<IccResult>(rv);
    if (written > static_cast<CK_ULONG>(*signatureLength)) return CKR_GENERAL_ERROR;
    *signatureLength = static_cast<std::int32_t>(written);
    return ICC_OK;
}

IccResult GetCardSerialNumber(IccSession* session, char* buffer, std::int32_t* length) {
    if (!IsOpenIccSession(session)) return ICC_ERR_BAD_SESSION;
    if (!length) return ICC_ERR_BUFFER_TOO_SMALL;
    if (!buffer) {
        *length = kSerialLength;
        return ICC_OK;
    }
    if (*length < kSerialLength) {
        *length = kSerialLength;
        return ICC_ERR_BUFFER_TOO_SMALL;
    }
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    // Read before the buffer is touched, so a failure leaves the caller's bytes as they were.
    if (iccFunctionList->C_GetTokenInfo(session->slotID, &info) != CKR_OK)
        return ICC_ERR_TOKEN_INFO;
    // Clears the whole room, not just 16 bytes: a 17-byte buffer comes back terminated, a 16-byte
    // one does not.
    std::memset(buffer, 0, static_cast<std::size_t>(*length));
    std::memcpy(buffer, info.serialNumber, kSerialLength);
    *length = kSerialLength;
    return ICC_OK;
}
