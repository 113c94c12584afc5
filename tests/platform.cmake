vedoro_test(platform_tests
    SOURCES platform_library_test.cpp platform_text_test.cpp platform_secret_test.cpp
    LIBS platform)
# The module-path test loads a library of the fixtures by a relative path.
add_dependencies(platform_tests testplugin)
