# The CMS exchange and the OpenSSL helpers under it. The CMS's side comes from
# support/cms_peer (OpenSSL's own Base64, RSA and AES-ECB, with the development private
# key), so the library's Base64 and AES are checked against an independent implementation.
add_library(cms_test_support STATIC support/cms_peer.cpp support/sha_vectors.cpp)
target_include_directories(cms_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(cms_test_support PUBLIC aes_test_support OpenSSL::Crypto)
vedoro_warnings(cms_test_support)

vedoro_test(cms_tests
    SOURCES workflows_pki_helpers_test.cpp workflows_cms_exchange_test.cpp
    LIBS workflows cms_test_support
    ENV LC_ALL=C.UTF-8)
