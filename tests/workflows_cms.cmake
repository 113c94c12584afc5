# PIN unblocking and PIN reset from start to end: the simulated card in the test world's
# vpcd readers, the real card chooser, and the test CMS over HTTP and HTTPS.
vedoro_test(workflows_cms_run_tests
    SOURCES workflows_unblock_test.cpp workflows_reset_test.cpp
    LIBS workflows simcard_support vcard_support test_certificates servers_support
    LABELS pcsc
    ENV LC_ALL=C.UTF-8)
add_dependencies(workflows_cms_run_tests simcard)
target_compile_definitions(workflows_cms_run_tests PRIVATE
    WORKFLOW_CARD_ATR="${VEDORO_ATR_TAVRIN_32K}")

# The same unblock over SoftHSM2, reached under the module's file name (card.cmake's link).
# It needs the test servers, which only the test world runs.
if(SOFTHSM2_MODULE)
  vedoro_test(workflows_softhsm_cms_tests
      SOURCES workflows_softhsm_cms_test.cpp
      LIBS workflows softhsm_support simcard_support servers_support
      LABELS pcsc
      ENV LD_LIBRARY_PATH=${VEDORO_FIXTURE_DIR}/softhsm LC_ALL=C.UTF-8)
endif()
