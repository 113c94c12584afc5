# The card library over the simulated card module (fixtures/) and, for the standard
# PKCS#11 behaviour, over SoftHSM2 reached through a link under the module's file name.
set(card_test_libs card simcard_support)

vedoro_test(card_core_tests SOURCES card_core_test.cpp LIBS ${card_test_libs})
add_dependencies(card_core_tests simcard)

# The library finds its module by file name, and the search path is fixed at process
# start: each load fault gets its own program with its own directory on the path.
file(MAKE_DIRECTORY ${VEDORO_FIXTURE_DIR}/nomodule)
vedoro_test(card_load_fault_tests SOURCES card_load_fault_test.cpp LIBS ${card_test_libs}
    ENV LD_LIBRARY_PATH=${VEDORO_FIXTURE_DIR}/nofunclist)
add_dependencies(card_load_fault_tests simcard_nofunclist)
vedoro_test(card_missing_module_tests SOURCES card_missing_module_test.cpp
    LIBS ${card_test_libs} ENV LD_LIBRARY_PATH=${VEDORO_FIXTURE_DIR}/nomodule)

# SoftHSM2 under the module's file name, through a link in a directory of its own.
if(SOFTHSM2_MODULE)
  set(softhsm_dir ${VEDORO_FIXTURE_DIR}/softhsm)
  file(MAKE_DIRECTORY ${softhsm_dir})
  file(CREATE_LINK ${SOFTHSM2_MODULE} ${softhsm_dir}/${VEDORO_PKCS11_MODULE} SYMBOLIC)
  vedoro_test(card_softhsm_tests SOURCES card_softhsm_test.cpp
      LIBS ${card_test_libs} softhsm_support
      ENV LD_LIBRARY_PATH=${softhsm_dir})
endif()

vedoro_test(card_ops_tests SOURCES card_ops_test.cpp LIBS ${card_test_libs})
add_dependencies(card_ops_tests simcard)
