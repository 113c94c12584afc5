# Certificates made with OpenSSL for the workflow tests.
add_library(test_certificates STATIC support/test_certificate.cpp)
target_include_directories(test_certificates PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_certificates PUBLIC OpenSSL::Crypto)
vedoro_warnings(test_certificates)

vedoro_test(workflows_tests
    SOURCES workflows_operation_test.cpp workflows_cert_fields_test.cpp
    LIBS workflows test_certificates)

# Over the simulated card module.
vedoro_test(workflows_card_tests
    SOURCES workflows_session_test.cpp
    LIBS workflows simcard_support)
add_dependencies(workflows_card_tests simcard)
