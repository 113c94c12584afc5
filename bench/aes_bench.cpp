// Our AES-256 against OpenSSL's EVP AES-256-ECB doing the same work per call: key set-up,
// PKCS#7 padding and the blocks. OpenSSL picks its code path (AES-NI, vector permute,
// tables) from OPENSSL_ia32cap when it starts, so each path needs its own process:
// bench/aes-compare runs them and sets the ratios side by side.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "card/aes.h"
#include "platform/ossl.h"

namespace {

using Bytes = std::vector<unsigned char>;

using CtxPtr = platform::ossl::Ptr<EVP_CIPHER_CTX>;

// Fetched once, as an application would: the fetch is not part of the cipher work.
const EVP_CIPHER* aes256Ecb() {
    static const platform::ossl::Ptr<EVP_CIPHER> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr));
    if (!cipher) throw std::runtime_error("no AES-256-ECB in OpenSSL");
    return cipher.get();
}

Bytes pattern(std::size_t n, unsigned char seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + 31 * i);
    return b;
}

const Bytes kKey = pattern(32, 0x17);

// One EVP call doing what AesEncrypt or AesDecrypt does: set the key, run the blocks, and
// add or check the padding. A null cipher names it by EVP_aes_256_ecb(), as code usually
// does, which OpenSSL 3 resolves to its provider's implementation again at every
// initialisation.
int evpCipher(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, int encrypt, const Bytes& in,
              int inLen, unsigned char* out) {
    int n = 0;
    int tail = 0;
    const int init =
        cipher != nullptr
            ? EVP_CipherInit_ex2(ctx, cipher, kKey.data(), nullptr, encrypt, nullptr)
            : EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kKey.data(), nullptr, encrypt);
    if (init != 1 || EVP_CipherUpdate(ctx, out, &n, in.data(), inLen) != 1 ||
        EVP_CipherFinal_ex(ctx, out + n, &tail) != 1) {
        throw std::runtime_error("EVP AES-256-ECB failed");
    }
    return n + tail;
}

// Decryption sizes are ciphertext lengths: the ciphertext of size - 1 plaintext bytes.
Bytes ciphertextOf(std::size_t size) {
    const Bytes plain = pattern(size - 1, 0x29);
    Bytes cipher(size);
    std::int32_t outLen = 0;
    AesEncrypt(plain.data(), static_cast<std::int32_t>(plain.size()), kKey.data(), 32,
               cipher.data(), &outLen);
    return cipher;
}

void BM_OursEncrypt(benchmark::State& state) {
    const auto size = static_cast<std::int32_t>(state.range(0));
    const Bytes in = pattern(static_cast<std::size_t>(size), 0x41);
    Bytes out(in.size() + 16);
    std::int32_t outLen = 0;
    for (auto _ : state) {
        AesEncrypt(in.data(), size, kKey.data(), 32, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_OpensslEncrypt(benchmark::State& state) {
    const auto size = static_cast<int>(state.range(0));
    const Bytes in = pattern(static_cast<std::size_t>(size), 0x41);
    Bytes out(in.size() + 16);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    for (auto _ : state) {
        evpCipher(ctx.get(), aes256Ecb(), 1, in, size, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_OursDecrypt(benchmark::State& state) {
    const auto size = static_cast<std::int32_t>(state.range(0));
    const Bytes in = ciphertextOf(static_cast<std::size_t>(size));
    Bytes out(in.size());
    std::int32_t outLen = 0;
    for (auto _ : state) {
        if (AesDecrypt(in.data(), size, kKey.data(), 32, out.data(), &outLen) != CIPHER_OK) {
            state.SkipWithError("AesDecrypt failed");
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_OpensslDecrypt(benchmark::State& state) {
    const auto size = static_cast<int>(state.range(0));
    const Bytes in = ciphertextOf(static_cast<std::size_t>(size));
    Bytes out(in.size());
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    for (auto _ : state) {
        evpCipher(ctx.get(), aes256Ecb(), 0, in, size, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

#define AES_SIZES ->Arg(16)->Arg(80)->Arg(1024)->Arg(16384)
BENCHMARK(BM_OursEncrypt) AES_SIZES;
BENCHMARK(BM_OpensslEncrypt) AES_SIZES;
BENCHMARK(BM_OursDecrypt) AES_SIZES;
BENCHMARK(BM_OpensslDecrypt) AES_SIZES;
#undef AES_SIZES

// The cipher work of one CMS exchange: the 67-byte request text encrypted (80 bytes) and a
// 128-byte reply decrypted, each under the 32-byte session key with its own key set-up.
constexpr int kRequestLength = 67;
constexpr int kReplyLength = 128;

void BM_OursCmsExchange(benchmark::State& state) {
    const Bytes request = pattern(kRequestLength, 0x52);
    const Bytes reply = ciphertextOf(kReplyLength);
    unsigned char cipherText[256];
    unsigned char text[kReplyLength];
    std::int32_t cipherTextLength = 0;
    std::int32_t textLength = 0;
    for (auto _ : state) {
        AesEncrypt(request.data(), kRequestLength, kKey.data(), 32, cipherText, &cipherTextLength);
        AesDecrypt(reply.data(), kReplyLength, kKey.data(), 32, text, &textLength);
        benchmark::DoNotOptimize(cipherText);
        benchmark::DoNotOptimize(text);
        benchmark::ClobberMemory();
    }
}

// The same with EVP, a cipher context made and freed for each direction.
void opensslCmsExchange(benchmark::State& state, const EVP_CIPHER* cipher) {
    const Bytes request = pattern(kRequestLength, 0x52);
    const Bytes reply = ciphertextOf(kReplyLength);
    unsigned char cipherText[256];
    unsigned char text[kReplyLength + 16];
    for (auto _ : state) {
        {
            CtxPtr ctx(EVP_CIPHER_CTX_new());
            evpCipher(ctx.get(), cipher, 1, request, kRequestLength, cipherText);
        }
        {
            CtxPtr ctx(EVP_CIPHER_CTX_new());
            evpCipher(ctx.get(), cipher, 0, reply, kReplyLength, text);
        }
        benchmark::DoNotOptimize(cipherText);
        benchmark::DoNotOptimize(text);
        benchmark::ClobberMemory();
    }
}

// The cipher fetched once beforehand, or named at every initialisation.
void BM_OpensslCmsExchange(benchmark::State& state) { opensslCmsExchange(state, aes256Ecb()); }
void BM_OpensslCmsExchangeByName(benchmark::State& state) { opensslCmsExchange(state, nullptr); }

BENCHMARK(BM_OursCmsExchange);
BENCHMARK(BM_OpensslCmsExchange);
BENCHMARK(BM_OpensslCmsExchangeByName);

}  // namespace

BENCHMARK_MAIN();
