# The flat layer from a program compiled as C, linked to the shared library.
add_executable(flat_layer_test c/flat_layer_test.c)
target_link_libraries(flat_layer_test PRIVATE kelvara)
kelvara_warnings(flat_layer_test)
add_test(NAME flat_layer_c_test COMMAND flat_layer_test)
