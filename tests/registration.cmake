# Registration: the registry store, the registrar's script language, the type library and
# version block the build makes, and the three exports of libvedoro.so run by a setup program.
# A ,-list here: a ; would split the definition.
string(REPLACE ";" "," _allowed_domains "${VEDORO_ALLOWED_DOMAINS}")

vedoro_test(registration_store_tests
    SOURCES registry_store_test.cpp registrar_script_test.cpp
    LIBS platform resources)

vedoro_test(registration_resource_tests
    SOURCES typelib_test.cpp version_block_test.cpp
    LIBS platform resources)
add_dependencies(registration_resource_tests vedoro)
target_compile_definitions(registration_resource_tests PRIVATE
    VEDORO_PLUGIN_PATH="$<TARGET_FILE:vedoro>"
    VEDORO_TYPELIB_FILE="${VEDORO_TYPELIB_FILE}"
    VEDORO_STDOLE_FILE="${VEDORO_STDOLE_FILE}"
    VEDORO_VERSION_RES_FILE="${VEDORO_VERSION_RES_FILE}")

vedoro_test(registration_tests
    SOURCES registration_test.cpp
    LIBS platform
    ENV LC_ALL=C.UTF-8)
add_dependencies(registration_tests vedoro regsetup)
target_compile_definitions(registration_tests PRIVATE
    VEDORO_PLUGIN_PATH="$<TARGET_FILE:vedoro>"
    VEDORO_ALLOWED_DOMAINS="${_allowed_domains}"
    VEDORO_VENDOR_DOMAIN="${VEDORO_VENDOR_DOMAIN}")

vedoro_test(registration_locale_tests
    SOURCES registration_locale_test.cpp
    LIBS plugin)
