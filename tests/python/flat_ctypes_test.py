#!/usr/bin/env python3
"""Loads the shared library with ctypes and calls the flat layer, with no
controller attached: the version, the record sizes as a foreign caller lays
them out, and the results before InitTouch, while initialised and after
ExitTouch."""
import ctypes
import sys
import unittest

LIBRARY_PATH = None


class DeviceInfo(ctypes.Structure):
    _fields_ = [
        ("deviceType", ctypes.c_int32),
        ("deviceIndex", ctypes.c_uint16),
        ("vendorId", ctypes.c_uint16),
        ("productId", ctypes.c_uint16),
        ("version", ctypes.c_uint16),
        ("maxPoints", ctypes.c_uint16),
        ("reservedWord", ctypes.c_uint16),
        ("deviceValue", ctypes.c_uint32),
        ("widthData", ctypes.c_uint8),
        ("manufacturer", ctypes.c_char * 128),
        ("product", ctypes.c_char * 128),
        ("serialNumber", ctypes.c_uint8 * 128),
        ("reservedText", ctypes.c_uint8 * 128),
        ("devicePath", ctypes.c_char * 260),
        ("sparePath1", ctypes.c_char * 260),
        ("sparePath2", ctypes.c_char * 260),
        ("featurePath", ctypes.c_char * 260),
        ("replyPath", ctypes.c_char * 260),
        ("inputPath", ctypes.c_char * 260),
        ("touchScreenPath", ctypes.c_char * 260),
        ("padding", ctypes.c_uint8 * 3),
    ]


class TouchPointData(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("contactId", "state", "status", "x", "y", "width", "height", "reserved")]


class TestValue(ctypes.Structure):
    _fields_ = [
        ("testType", ctypes.c_int),
        ("flag", ctypes.c_bool),
        ("value0", ctypes.c_int32),
        ("value1", ctypes.c_int32),
        ("groupA", ctypes.c_int32 * 8),
        ("groupB", ctypes.c_int32 * 8),
    ]


def load():
    lib = ctypes.CDLL(LIBRARY_PATH)
    record = DeviceInfo
    timeout = ctypes.c_int
    signatures = {
        "InitTouch": (ctypes.c_int, [ctypes.POINTER(DeviceInfo), ctypes.c_int, ctypes.c_void_p,
                                     ctypes.c_void_p, ctypes.c_void_p]),
        "ExitTouch": (None, []),
        "GetKelvaraVersion": (ctypes.c_uint, []),
        "GetTouchDeviceCount": (ctypes.c_int, []),
        "GetTouchDeviceInfos": (ctypes.c_int, [ctypes.POINTER(DeviceInfo), ctypes.c_int]),
        "GetMaxPointNumber": (ctypes.c_int, [record]),
        "EnableTouch": (ctypes.c_bool, [record, timeout]),
        "SetMouseMode": (ctypes.c_bool, [record, timeout]),
        "GetRightClickTime": (ctypes.c_ushort, [record, timeout]),
        "GetLedTotal": (ctypes.c_bool, [record, ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_int), timeout]),
        "GetUserKey": (ctypes.c_int, [record, ctypes.c_char_p, ctypes.c_int, timeout]),
        "RegisterHotplugPath": (None, [ctypes.c_void_p]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


class FlatLayer(unittest.TestCase):
    def test_records_have_the_public_layout(self):
        self.assertEqual(ctypes.sizeof(DeviceInfo), 2356)
        self.assertEqual(DeviceInfo.devicePath.offset, 533)
        self.assertEqual(DeviceInfo.touchScreenPath.offset, 2093)
        self.assertEqual(ctypes.sizeof(TouchPointData), 32)
        self.assertEqual(ctypes.sizeof(TestValue), 80)

    def check_empty_results(self, lib):
        record = DeviceInfo()
        x, y = ctypes.c_int(7), ctypes.c_int(9)
        key = ctypes.create_string_buffer(8)
        self.assertEqual(lib.GetTouchDeviceCount(), 0)
        self.assertEqual(lib.GetTouchDeviceInfos(ctypes.byref(record), 1), 0)
        self.assertEqual(lib.GetMaxPointNumber(record), 0)
        self.assertFalse(lib.EnableTouch(record, 5))
        self.assertFalse(lib.SetMouseMode(record, 5))
        self.assertEqual(lib.GetRightClickTime(record, 10), 0)
        self.assertFalse(lib.GetLedTotal(record, ctypes.byref(x), ctypes.byref(y), 10))
        self.assertEqual((x.value, y.value), (7, 9))
        self.assertEqual(lib.GetUserKey(record, key, 8, 10), 0)
        lib.RegisterHotplugPath(None)

    def test_lifecycle_through_the_flat_layer(self):
        lib = load()
        self.assertEqual(lib.GetKelvaraVersion(), 0x03000601)
        self.check_empty_results(lib)

        devices = (DeviceInfo * 8)()
        self.assertEqual(lib.InitTouch(devices, 0, None, None, None), 0)
        record = DeviceInfo()
        self.assertEqual(lib.GetTouchDeviceCount(), 0)
        # Running, but the record names no held controller: the default.
        self.assertEqual(lib.GetMaxPointNumber(record), 32)
        self.assertFalse(lib.EnableTouch(record, 5))

        lib.ExitTouch()
        self.check_empty_results(lib)
        self.assertEqual(lib.GetKelvaraVersion(), 0x03000601)


if __name__ == "__main__":
    LIBRARY_PATH = sys.argv.pop(1)
    unittest.main()
