// SoftHSM2 tokens in a temporary directory, for tests of the standard PKCS#11 behaviour.
// SoftHSM reads SOFTHSM2_CONF at C_Initialize, so a TokenDirectory made before the card
// library initialises the module is the one it sees. Tokens are made and filled with
// Debian's softhsm2-util and pkcs11-tool, run without a shell.
//
// SoftHSM picks its own serial numbers and slot IDs (new ones on every initialisation,
// so find a slot by its token label) and always shows one more, empty token; it keeps no
// try counter and reports ulDeviceError 0.
#pragma once

#include <string>
#include <vector>

namespace softhsm {

// The SoftHSM2 module found at configure time; empty when SoftHSM is not installed.
const std::string& modulePath();

class TokenDirectory {
  public:
    TokenDirectory();   // sets SOFTHSM2_CONF
    ~TokenDirectory();  // removes the directory and unsets SOFTHSM2_CONF
    TokenDirectory(const TokenDirectory&) = delete;
    TokenDirectory& operator=(const TokenDirectory&) = delete;

    const std::string& directory() const { return directory_; }

    // Each throws std::runtime_error when the tool fails.
    void initToken(const std::string& label, const std::string& userPin,
                   const std::string& soPin) const;
    // Objects with a CKA_ID of raw bytes; keys from a PEM private key (its public part for
    // a public key), certificates as DER.
    void writeCertificate(const std::string& tokenLabel, const std::string& userPin,
                          const std::string& id, const std::string& der) const;
    void writePublicKey(const std::string& tokenLabel, const std::string& userPin,
                        const std::string& id, const std::string& keyPem) const;
    void writePrivateKey(const std::string& tokenLabel, const std::string& userPin,
                         const std::string& id, const std::string& keyPem) const;

  private:
    void writeObject(const std::string& tokenLabel, const std::string& userPin, const char* type,
                     const std::string& id, const std::string& der) const;

    std::string directory_;
};

// Runs a program (looked up on PATH) with its arguments and no shell; true when it exits
// with status 0. Its output goes to the test's standard error.
bool runProgram(const std::vector<std::string>& argv);

}  // namespace softhsm
