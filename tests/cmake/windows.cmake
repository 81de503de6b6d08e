# The Windows HID backend on the HID devices Wine presents.
if(NOT WIN32)
    return()
endif()
kelvara_add_gtest(${CMAKE_CURRENT_LIST_DIR}/../windows/wine_hid_test.cpp)
