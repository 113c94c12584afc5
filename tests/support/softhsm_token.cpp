#include "support/softhsm_token.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/ossl.h"
#include "support/pem_key.h"

namespace ossl = platform::ossl;

extern char** environ;

namespace softhsm {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("softhsm: " + what); }

ossl::Ptr<EVP_PKEY> keyFromPem(const std::string& pem) {
    ossl::Ptr<EVP_PKEY> key = testssl::privateKeyFromPem(pem);
    if (!key) fail("not a PEM private key");
    return key;
}

template <typename Encode>
std::string derOf(Encode encode) {
    unsigned char* raw = nullptr;
    const int size = encode(&raw);
    const ossl::Ptr<unsigned char> encoded(raw);
    if (size <= 0) fail("DER encoding");
    return std::string(reinterpret_cast<const char*>(encoded.get()),
                       static_cast<std::size_t>(size));
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Going through unsigned char keeps bytes from 0x80 up from becoming negative indexes: 0xAB
    // gives digits[10] and digits[11], "ab".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

}  // namespace

const std::string& modulePath() {
    static const std::string path = SOFTHSM2_MODULE_PATH;
    return path;
}

bool runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv, which must hold at least the program name because args[0] is
    // what gets run.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TokenDirectory::TokenDirectory() {
    std::string pattern = (fs::temp_directory_path() / "softhsm-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    directory_ = pattern;
    fs::create_directory(directory_ + "/tokens");
    std::string conf = directory_ + "/softhsm2.conf";
    std::ofstream out(conf);
    out << "directories.tokendir = " << directory_ << "/tokens\n"
        << "objectstore.backend = file\n"
        << "log.level = ERROR\n";
    if (!out) fail("cannot write " + conf);
    // The variable is process-wide and the destructor clears it, so keep only one TokenDirectory
    // alive at a time.
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
}

TokenDirectory::~TokenDirectory() {
    unsetenv("SOFTHSM2_CONF");
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

void TokenDirectory::initToken(const std::string& label, const std::string& userPin,
                               const std::string& soPin) const {
    // --free picks a slot without a token, so further calls add tokens beside the earlier ones.
    if (!runProgram({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", userPin,
                     "--so-pin", soPin}))
        fail("softhsm2-util --init-token failed");
}

void TokenDirectory::writeObject(const std::string& tokenLabel, const std::string& userPin,
                                 const char* type, const std::string& id,
                                 const std::string& der) const {
    std::string file = directory_ + "/object.der";
    {
        // The inner block ends the stream's life, which flushes and closes the file before
        // pkcs11-tool opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << der;
        if (!out) fail("cannot write " + file);
    }
    bool ok =
        runProgram({"pkcs11-tool", "--module", modulePath(), "--token-label", tokenLabel, "--login",
                    "--pin", userPin, "--write-object", file, "--type", type, "--id", toHex(id)});
    // Removal comes before the test of ok so that the file also goes when the tool fails.
    std::error_code ignored;
    fs::remove(file, ignored);
    if (!ok) fail(std::string("pkcs11-tool --write-object --type ") + type + " failed");
}

void TokenDirectory::writeCertificate(const std::string& tokenLabel, const std::string& userPin,
                                      const std::string& id, const std::string& der) const {
    writeObject(tokenLabel, userPin, "cert", id, der);
}

void TokenDirectory::writePublicKey(const std::string& tokenLabel, const std::string& userPin,
                                    const std::string& id, const std::string& keyPem) const {
    auto key = keyFromPem(keyPem);
    // i2d_PUBKEY writes a SubjectPublicKeyInfo, so only the public half of the PEM key reaches the
    // token.
    writeObject(tokenLabel, userPin, "pubkey", id,
                derOf([&](unsigned char** out) { return i2d_PUBKEY(key.get(), out); }));
}

void TokenDirectory::writePrivateKey(const std::string& tokenLabel, const std::string& userPin,
                                     const std::string& id, const std::string& keyPem) const {
    auto key = keyFromPem(keyPem);
    // PKCS#8, wiped once written: it is the key in clear.
    std::string der = derOf([&](unsigned char** out) {
        ossl::Ptr<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key.get()));
        return info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), out) : -1;
    });
    writeObject(tokenLabel, userPin, "privkey", id, der);
    OPENSSL_cleanse(der.data(), der.size());
}

}  // namespace softhsm
