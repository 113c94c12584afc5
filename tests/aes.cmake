# The AES cipher: known-answer vectors from tests/data/aes and a cross-check against
# OpenSSL's EVP AES-ECB as the independent oracle.
add_library(aes_test_support STATIC support/aes_vectors.cpp support/openssl_aes.cpp)
target_include_directories(aes_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(aes_test_support PUBLIC platform_ossl)
vedoro_warnings(aes_test_support)

# Regenerates the VarTxt and VarKey files and checks the hand-written ones; not run by
# the tests.
add_executable(aes_kat_generate support/aes_kat_generate.cpp)
target_link_libraries(aes_kat_generate PRIVATE aes_test_support)
vedoro_warnings(aes_kat_generate)

vedoro_test(aes_tests
    SOURCES aes_vectors_test.cpp aes_cipher_test.cpp
    LIBS card_aes aes_test_support OpenSSL::Crypto)
