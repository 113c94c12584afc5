# The CMS and RA test servers themselves, through libcurl and OpenSSL alone (the library's
# own HTTP layer is tested against them elsewhere): what their contract promises the tests.
find_package(CURL REQUIRED)

vedoro_test(servers_tests
    SOURCES servers_test.cpp
    LIBS servers_support aes_test_support CURL::libcurl OpenSSL::Crypto
    LABELS servers)
