# Certificates made with OpenSSL for the workflow tests.
add_library(test_certificates STATIC support/test_certificate.cpp)
target_include_directories(test_certificates PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_certificates PUBLIC platform_ossl)
vedoro_warnings(test_certificates)

vedoro_test(workflows_tests
    SOURCES workflows_operation_test.cpp workflows_cert_fields_test.cpp
    LIBS workflows test_certificates)

# Over the simulated card module.
vedoro_test(workflows_card_tests
    SOURCES workflows_session_test.cpp workflows_reader_test.cpp workflows_opener_test.cpp
    LIBS workflows simcard_support test_certificates)
add_dependencies(workflows_card_tests simcard)

# Whole runs through the real card chooser, over the test world's pcscd and vpcd readers.
vedoro_test(workflows_run_tests
    SOURCES workflows_run_test.cpp
    LIBS workflows simcard_support vcard_support test_certificates
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
add_dependencies(workflows_run_tests simcard)
# The virtual cards answer with the ATR of one of the known card types.
target_compile_definitions(workflows_run_tests PRIVATE WORKFLOW_CARD_ATR="${VEDORO_ATR_TAVRIN_32K}")

# Card opening from start to end: the vpcd readers, the real chooser, the test CMS and RA.
vedoro_test(workflows_open_tests
    SOURCES workflows_open_test.cpp
    LIBS workflows simcard_support vcard_support test_certificates servers_support
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
add_dependencies(workflows_open_tests simcard)
target_compile_definitions(workflows_open_tests PRIVATE WORKFLOW_CARD_ATR="${VEDORO_ATR_TAVRIN_32K}")
