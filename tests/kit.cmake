vedoro_test(kit_tests
    SOURCES kit_variant_test.cpp kit_origin_test.cpp
    LIBS kit)
