# The Windows HID backend: its channel over a named pipe, and the whole
# backend on the HID devices Wine presents.
if(NOT WIN32)
    return()
endif()
kelvara_add_gtest(${CMAKE_CURRENT_LIST_DIR}/../windows/win_hid_channel_test.cpp)
kelvara_add_gtest(${CMAKE_CURRENT_LIST_DIR}/../windows/wine_hid_test.cpp)
