/*
 * Kelvara: drive USB touch-screen controllers.
 *
 * The one public header: the public records with their fixed byte layouts,
 * the callback types, the two facade classes (C++ only) and the flat C layer.
 * The header compiles as C11 and as C++20; both see the same records.
 *
 * All multi-byte numbers are little-endian. Records cross the library
 * boundary by value or through caller-owned storage.
 */
#ifndef KELVARA_KELVARA_H
#define KELVARA_KELVARA_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#if defined(_WIN32)
#if defined(KELVARA_BUILDING)
#define KELVARA_API __declspec(dllexport)
#elif defined(KELVARA_STATIC)
#define KELVARA_API
#else
#define KELVARA_API __declspec(dllimport)
#endif
#else
#define KELVARA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KELVARA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define KELVARA_EXTERN_C extern "C"
#else
#define KELVARA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define KELVARA_EXTERN_C
#endif

/* Version 3.0.6.1, one byte per part, major first. */
#define KELVARA_VERSION 0x03000601u

#define KELVARA_MAX_DEVICES 8
#define KELVARA_MAX_CONTACTS 32
#define KELVARA_PATH_SIZE 260
#define KELVARA_TEXT_SIZE 128
#define KELVARA_REPORT_SIZE 64
#define KELVARA_TEST_VALUE_CAPACITY 32

/* Names one touch controller. 2356 bytes, 4-byte alignment. */
typedef struct _DeviceInfo {
    int32_t deviceType;       /* 1 = HID controller */
    uint16_t deviceIndex;     /* 0..7 while held */
    uint16_t vendorId;
    uint16_t productId;
    uint16_t version;         /* HID version number, then the firmware's */
    uint16_t maxPoints;
    uint16_t reservedWord;
    uint32_t deviceValue;
    uint8_t widthData;        /* 1: touch reports carry width and height */
    char manufacturer[KELVARA_TEXT_SIZE];
    char product[KELVARA_TEXT_SIZE];
    uint8_t serialNumber[KELVARA_TEXT_SIZE]; /* UTF-16LE, not 2-byte aligned */
    uint8_t reservedText[KELVARA_TEXT_SIZE];
    char devicePath[KELVARA_PATH_SIZE];      /* identity: copy of replyPath */
    char sparePath1[KELVARA_PATH_SIZE];
    char sparePath2[KELVARA_PATH_SIZE];
    char featurePath[KELVARA_PATH_SIZE];
    char replyPath[KELVARA_PATH_SIZE];
    char inputPath[KELVARA_PATH_SIZE];
    char touchScreenPath[KELVARA_PATH_SIZE];
    uint8_t padding[3];
} _DeviceInfo;

KELVARA_STATIC_ASSERT(sizeof(_DeviceInfo) == 2356, "_DeviceInfo size");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, deviceIndex) == 4, "deviceIndex");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, vendorId) == 6, "vendorId");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, productId) == 8, "productId");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, version) == 10, "version");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, maxPoints) == 12, "maxPoints");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, reservedWord) == 14, "reservedWord");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, deviceValue) == 16, "deviceValue");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, widthData) == 20, "widthData");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, manufacturer) == 21, "manufacturer");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, product) == 149, "product");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, serialNumber) == 277, "serialNumber");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, reservedText) == 405, "reservedText");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, devicePath) == 533, "devicePath");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, sparePath1) == 793, "sparePath1");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, sparePath2) == 1053, "sparePath2");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, featurePath) == 1313, "featurePath");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, replyPath) == 1573, "replyPath");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, inputPath) == 1833, "inputPath");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, touchScreenPath) == 2093, "touchScreenPath");
KELVARA_STATIC_ASSERT(offsetof(_DeviceInfo, padding) == 2353, "padding");

/* The record given to the RegisterHotplugDevInfoCb callback. 2952 bytes.
 * Note: productId comes before vendorId here, unlike _DeviceInfo. */
typedef struct _TouchDevInfo {
    uint32_t infoKind;        /* always 1 */
    uint32_t deviceType;
    uint16_t productId;
    uint16_t vendorId;
    uint16_t version;
    uint16_t reserved14;
    uint32_t deviceValue;
    uint16_t reservedWord;
    uint8_t reserved22[8];
    uint8_t serialPrefix[16]; /* first 8 UTF-16 units of serialNumber */
    uint16_t reserved46;
    uint16_t deviceIndex;
    uint16_t maxPoints;
    uint32_t rangeLow1;
    uint32_t rangeLow2;
    uint32_t rangeHigh1;      /* 0x7FFF */
    uint32_t rangeHigh2;      /* 0x7FFF */
    char path[KELVARA_PATH_SIZE];  /* devicePath */
    char path2[KELVARA_PATH_SIZE]; /* sparePath1 */
    char path3[KELVARA_PATH_SIZE]; /* sparePath2 */
    char path4[KELVARA_PATH_SIZE]; /* featurePath */
    char path5[KELVARA_PATH_SIZE]; /* replyPath */
    char path6[KELVARA_PATH_SIZE]; /* inputPath */
    char path7[KELVARA_PATH_SIZE]; /* touchScreenPath */
    uint8_t commandReportId;  /* always 0xFC */
    uint8_t reserved1889;
    uint8_t widthData;
    uint8_t reserved1891[1061];
} _TouchDevInfo;

KELVARA_STATIC_ASSERT(sizeof(_TouchDevInfo) == 2952, "_TouchDevInfo size");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, productId) == 8, "productId");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, vendorId) == 10, "vendorId");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, version) == 12, "version");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, deviceValue) == 16, "deviceValue");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, reservedWord) == 20, "reservedWord");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, serialPrefix) == 30, "serialPrefix");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, deviceIndex) == 48, "deviceIndex");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, maxPoints) == 50, "maxPoints");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, rangeLow1) == 52, "rangeLow1");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, rangeHigh1) == 60, "rangeHigh1");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, rangeHigh2) == 64, "rangeHigh2");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, path) == 68, "path");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, path4) == 848, "path4");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, path7) == 1628, "path7");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, commandReportId) == 1888, "commandReportId");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, widthData) == 1890, "widthData");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevInfo, reserved1891) == 1891, "tail");

/* One received report with the record of its controller. 2424 bytes. */
typedef struct _TouchData {
    _DeviceInfo device;  /* the controller's held record when the report was read */
    uint16_t length;     /* report bytes read; 64 for every queued report */
    uint8_t data[KELVARA_REPORT_SIZE]; /* report identifier in byte 0 */
    uint8_t padding[2];
} _TouchData;

KELVARA_STATIC_ASSERT(sizeof(_TouchData) == 2424, "_TouchData size");
KELVARA_STATIC_ASSERT(offsetof(_TouchData, length) == 2356, "length");
KELVARA_STATIC_ASSERT(offsetof(_TouchData, data) == 2358, "data");

/* Touch states of _TouchPointData.state and _PointData.state. */
#define KELVARA_STATE_NONE 0
#define KELVARA_STATE_DOWN 1
#define KELVARA_STATE_MOVE 2
#define KELVARA_STATE_UP 3

/* One contact slot of a completed frame; slot index = contact id. 32 bytes. */
typedef struct _TouchPointData {
    int32_t contactId;
    int32_t state;
    int32_t status;
    int32_t x;
    int32_t y;
    int32_t width;  /* 0 without width data */
    int32_t height; /* 0 without width data */
    int32_t reserved;
} _TouchPointData;

KELVARA_STATIC_ASSERT(sizeof(_TouchPointData) == 32, "_TouchPointData size");
KELVARA_STATIC_ASSERT(offsetof(_TouchPointData, x) == 12, "x");
KELVARA_STATIC_ASSERT(offsetof(_TouchPointData, height) == 24, "height");

/* The form given to the multi-touch callback. 28 bytes. */
typedef struct _PointData {
    uint16_t contactId;
    uint16_t padding2;
    int32_t state;
    uint16_t status;
    uint16_t padding10;
    int32_t x;
    int32_t y;
    uint16_t width;
    uint16_t height;
    uint16_t deviceIndex;
    uint16_t padding26;
} _PointData;

KELVARA_STATIC_ASSERT(sizeof(_PointData) == 28, "_PointData size");
KELVARA_STATIC_ASSERT(offsetof(_PointData, state) == 4, "state");
KELVARA_STATIC_ASSERT(offsetof(_PointData, status) == 8, "status");
KELVARA_STATIC_ASSERT(offsetof(_PointData, x) == 12, "x");
KELVARA_STATIC_ASSERT(offsetof(_PointData, width) == 20, "width");
KELVARA_STATIC_ASSERT(offsetof(_PointData, deviceIndex) == 24, "deviceIndex");

/* Given to the RegisterRawDataCb callback. 72 bytes. */
typedef struct _TouchDevData {
    uint16_t reserved16;
    uint8_t reserved8;
    uint8_t padding3;
    uint16_t length;
    uint16_t deviceIndex;
    uint8_t data[KELVARA_REPORT_SIZE];
} _TouchDevData;

KELVARA_STATIC_ASSERT(sizeof(_TouchDevData) == 72, "_TouchDevData size");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevData, length) == 4, "length");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevData, deviceIndex) == 6, "deviceIndex");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevData, data) == 8, "data");

/* Test types. On the wire: 0 -> 0, 2 -> 2, every other value -> 1. */
typedef enum TEST_TYPE { TEST_TYPE_0 = 0, TEST_TYPE_1 = 1, TEST_TYPE_2 = 2 } TEST_TYPE;

KELVARA_STATIC_ASSERT(sizeof(TEST_TYPE) == 4, "TEST_TYPE size");

/* Test parameter list. values[] holds at most KELVARA_TEST_VALUE_CAPACITY
 * entries; a reply carries at most 29. */
typedef struct _TestDataParam {
    uint32_t valueCount;
    int32_t replyDataLength;
    uint32_t values[KELVARA_TEST_VALUE_CAPACITY];
} _TestDataParam;

KELVARA_STATIC_ASSERT(sizeof(_TestDataParam) == 8 + 4 * KELVARA_TEST_VALUE_CAPACITY,
                      "_TestDataParam size");
KELVARA_STATIC_ASSERT(offsetof(_TestDataParam, values) == 8, "values");

typedef struct _EdgeADCData {
    uint8_t adc[5];
} _EdgeADCData;

KELVARA_STATIC_ASSERT(sizeof(_EdgeADCData) == 5, "_EdgeADCData size");

typedef struct _TestValue {
    TEST_TYPE testType; /* input */
    bool flag;          /* input */
    int32_t value0;
    int32_t value1;
    int32_t groupA[8];
    int32_t groupB[8];
} _TestValue;

KELVARA_STATIC_ASSERT(sizeof(_TestValue) == 80, "_TestValue size");
KELVARA_STATIC_ASSERT(offsetof(_TestValue, flag) == 4, "flag");
KELVARA_STATIC_ASSERT(offsetof(_TestValue, value0) == 8, "value0");
KELVARA_STATIC_ASSERT(offsetof(_TestValue, groupA) == 16, "groupA");
KELVARA_STATIC_ASSERT(offsetof(_TestValue, groupB) == 48, "groupB");

typedef struct _AllTestValue {
    _TestValue first;  /* flag true */
    _TestValue second; /* flag false */
} _AllTestValue;

KELVARA_STATIC_ASSERT(sizeof(_AllTestValue) == 160, "_AllTestValue size");

typedef struct _TotalTestValue {
    _AllTestValue type0;
    _AllTestValue type1;
    _AllTestValue type2;
} _TotalTestValue;

KELVARA_STATIC_ASSERT(sizeof(_TotalTestValue) == 480, "_TotalTestValue size");

/* Callbacks. Each receives, last, the user data given to InitTouch. They run
 * on library threads with no library lock held; pointers are valid only
 * during the call. */
typedef void (*TouchPointDataCallback)(_DeviceInfo device, const _TouchPointData* points,
                                       int slotCount, int contactCount, const void* userData);
typedef void (*TouchRawDataCallback)(_TouchData data, const void* userData);
typedef void (*RawCmdCallback)(_TouchData data, const void* userData);
typedef void (*HotplugPathCallback)(const char* path, bool arrived, const void* userData);
typedef void (*HotplugDevInfoCallback)(_DeviceInfo device, bool arrived, const void* userData);
typedef void (*RawDataCallback)(_TouchDevData* data, const void* userData);
typedef void (*MultiTouchCallback)(const _PointData* points, int count, const void* userData);
typedef int (*HotplugCallback)(char* const path, bool arrived, const void* userData);
typedef int (*HotplugDevInfoCbCallback)(_TouchDevInfo* info, bool arrived, const void* userData);

/* GetLedTotal's out-parameters: references in C++, pointers in C; the two
 * pass the same way. The library itself defines the function over
 * pointers, so that a null one from C is refused rather than written. */
#ifndef KELVARA_INT_REF
#ifdef __cplusplus
#define KELVARA_INT_REF int&
#else
#define KELVARA_INT_REF int*
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Flat layer: one Kelvara object behind InitTouch/ExitTouch. Every function
 * but the first three returns its empty value (false, 0) outside
 * InitTouch..ExitTouch. `timeout` counts waiting passes of 1 ms. */
KELVARA_API int InitTouch(_DeviceInfo* devices, int count, TouchPointDataCallback touchPointCallback,
                          HotplugDevInfoCallback hotplugCallback, void* userData);
KELVARA_API void ExitTouch(void);
KELVARA_API unsigned int GetKelvaraVersion(void);

KELVARA_API void RegisterHotplugDevInfo(HotplugDevInfoCallback callback);
KELVARA_API void RegisterHotplugPath(HotplugPathCallback callback);
KELVARA_API void RegisterTouchPointData(TouchPointDataCallback callback);
KELVARA_API void RegisterTouchRawData(TouchRawDataCallback callback);
KELVARA_API void RegisterRawCmd(RawCmdCallback callback);

KELVARA_API int GetTouchDeviceCount(void);
KELVARA_API int GetTouchDeviceInfos(_DeviceInfo* devices, int count);
KELVARA_API int GetMaxPointNumber(_DeviceInfo record);
KELVARA_API bool SendData(_DeviceInfo record, unsigned char* request, int requestLength,
                          unsigned char* reply, int replyLength, int timeout);

KELVARA_API bool EnableTouch(_DeviceInfo record, int timeout);
KELVARA_API bool DisableTouch(_DeviceInfo record, int timeout);
KELVARA_API bool SetMouseMode(_DeviceInfo record, int timeout);
KELVARA_API bool SetSingleTouchMode(_DeviceInfo record, int timeout);
KELVARA_API bool SetMultiTouchMode(_DeviceInfo record, int timeout);

KELVARA_API bool EnableRawData(_DeviceInfo record, int timeout);
KELVARA_API bool DisableRawData(_DeviceInfo record, int timeout);
KELVARA_API bool GetAllEnable(_DeviceInfo record, int timeout);
KELVARA_API bool DeviceRestart(_DeviceInfo record, int timeout);
KELVARA_API bool SetSignalInit(_DeviceInfo record, int timeout);
KELVARA_API bool GetRightClickEnable(_DeviceInfo record, int timeout);
KELVARA_API bool EnableRightClick(_DeviceInfo record, int timeout);
KELVARA_API bool DisableRightClick(_DeviceInfo record, int timeout);
KELVARA_API bool GetWheelEnable(_DeviceInfo record, int timeout);
KELVARA_API bool EnableWheel(_DeviceInfo record, int timeout);
KELVARA_API bool DisableWheel(_DeviceInfo record, int timeout);
KELVARA_API bool GetDragEnable(_DeviceInfo record, int timeout);
KELVARA_API bool EnableDrag(_DeviceInfo record, int timeout);
KELVARA_API bool DisableDrag(_DeviceInfo record, int timeout);
KELVARA_API bool ReloadMemoryUserKeyFromStorage(_DeviceInfo record, int timeout);
KELVARA_API bool SaveMemoryUserKeyToStorage(_DeviceInfo record, int timeout);
KELVARA_API bool EnableTouchWidthData(_DeviceInfo record, int timeout);
KELVARA_API bool DisableTouchWidthData(_DeviceInfo record, int timeout);

KELVARA_API int GetTouchFormat(_DeviceInfo record, int timeout);
KELVARA_API int GetXLedTotal(_DeviceInfo record, int timeout);
KELVARA_API int GetYLedTotal(_DeviceInfo record, int timeout);
KELVARA_API int GetWheelSensitivity(_DeviceInfo record, int timeout);

KELVARA_API unsigned short GetRightClickTime(_DeviceInfo record, int timeout);
KELVARA_API unsigned short GetRightClickRange(_DeviceInfo record, int timeout);
KELVARA_API bool SetRightClickTime(_DeviceInfo record, unsigned short value, int timeout);
KELVARA_API bool SetRightClickRange(_DeviceInfo record, unsigned short value, int timeout);
KELVARA_API bool SetAllEnable(_DeviceInfo record, bool enable, int timeout);
KELVARA_API bool SetWheelSensitivity(_DeviceInfo record, int sensitivity, int timeout);
KELVARA_API bool GetLedTotal(_DeviceInfo record, KELVARA_INT_REF xTotal, KELVARA_INT_REF yTotal,
                             int timeout);
KELVARA_API int GetProductModel(_DeviceInfo record, char* buffer, int size, int timeout);
KELVARA_API int GetUniqueID(_DeviceInfo record, unsigned char* buffer, int size, int timeout);
KELVARA_API int GetUserKey(_DeviceInfo record, unsigned char* buffer, int size, int timeout);
KELVARA_API bool SetUserKeyInMemory(_DeviceInfo record, unsigned char* key, int length,
                                    int timeout);

#ifdef __cplusplus
} /* extern "C" */

/* Points, hot-plug and commands. Holds no state: every object drives the one
 * process-wide manager. Destroying any Kelvara object stops the library. */
class KELVARA_API Kelvara {
public:
    Kelvara();
    ~Kelvara();
    Kelvara(const Kelvara& other);
    Kelvara& operator=(const Kelvara&);

    int InitTouch(_DeviceInfo* devices, int count, TouchPointDataCallback touchPointCallback,
                  HotplugDevInfoCallback hotplugCallback, void* userData);
    unsigned int GetKelvaraVersion();
    int GetTouchDeviceCount();
    int GetTouchDeviceInfos(_DeviceInfo* devices, int count);

    void RegisterHotplugDevInfo(HotplugDevInfoCallback callback);
    void RegisterHotplugPath(HotplugPathCallback callback);
    void RegisterTouchPointData(TouchPointDataCallback callback);
    void RegisterTouchRawData(TouchRawDataCallback callback);
    void RegisterRawCmd(RawCmdCallback callback);
    void RegisterHotplugCb(HotplugCallback callback);
    void RegisterHotplugDevInfoCb(HotplugDevInfoCbCallback callback);
    void RegisterRawDataCb(RawDataCallback callback);
    void RegisterMultiTouchCb(MultiTouchCallback callback);

    /* Touch format, touch on/off and modes. The one-int overloads ignore
     * their int and wait 40 passes. slot: 1, 2 or 0xFF (both). */
    int GetTouchFormat(_DeviceInfo record, int timeout);
    int GetTouchFormat(_DeviceInfo record, int slot, int timeout);
    bool EnableTouch(_DeviceInfo record, int unused);
    bool EnableTouch(_DeviceInfo record, int slot, int timeout);
    bool DisableTouch(_DeviceInfo record, int unused);
    bool DisableTouch(_DeviceInfo record, int slot, int timeout);
    bool SetSingleTouchMode(_DeviceInfo record, int unused);
    bool SetSingleTouchMode(_DeviceInfo record, int slot, int timeout);
    bool SetMouseMode(_DeviceInfo record, int unused);
    bool SetMouseMode(_DeviceInfo record, int slot, int timeout);
    bool SetMultiTouchMode(_DeviceInfo record, int unused);
    bool SetMultiTouchMode(_DeviceInfo record, int slot, int timeout);

    bool EnableRawData(_DeviceInfo record, int timeout);
    bool EnableRawData(_DeviceInfo record, int slot, int timeout);
    bool DisableRawData(_DeviceInfo record, int timeout);
    bool DisableRawData(_DeviceInfo record, int slot, int timeout);
    bool EnableTouchWidthData(_DeviceInfo record, int timeout);
    bool EnableTouchWidthData(_DeviceInfo record, int slot, int timeout);
    bool DisableTouchWidthData(_DeviceInfo record, int timeout);
    bool DisableTouchWidthData(_DeviceInfo record, int slot, int timeout);

    /* Settings block. */
    bool SetAllEnable(_DeviceInfo record, bool enable, int timeout);
    bool GetAllEnable(_DeviceInfo record, int timeout);
    bool EnableRightClick(_DeviceInfo record, int timeout);
    bool DisableRightClick(_DeviceInfo record, int timeout);
    bool GetRightClickEnable(_DeviceInfo record, int timeout);
    bool SetRightClickTime(_DeviceInfo record, unsigned short value, int timeout);
    unsigned short GetRightClickTime(_DeviceInfo record, int timeout);
    bool SetRightClickRange(_DeviceInfo record, unsigned short value, int timeout);
    unsigned short GetRightClickRange(_DeviceInfo record, int timeout);
    bool EnableWheel(_DeviceInfo record, int timeout);
    bool DisableWheel(_DeviceInfo record, int timeout);
    bool GetWheelEnable(_DeviceInfo record, int timeout);
    bool SetWheelSensitivity(_DeviceInfo record, int sensitivity, int timeout);
    int GetWheelSensitivity(_DeviceInfo record, int timeout);
    bool EnableDrag(_DeviceInfo record, int timeout);
    bool DisableDrag(_DeviceInfo record, int timeout);
    bool GetDragEnable(_DeviceInfo record, int timeout);

    /* Identity and maintenance. */
    int GetMaxPointNumber(_DeviceInfo record);
    int GetProductModel(_DeviceInfo record, char* const buffer, int size, int timeout);
    int GetXLedTotal(_DeviceInfo record, int timeout);
    int GetYLedTotal(_DeviceInfo record, int timeout);
    bool GetLedTotal(_DeviceInfo record, int& xTotal, int& yTotal, int timeout);
    int GetUniqueID(_DeviceInfo record, unsigned char* const buffer, int size, int timeout);
    int GetUserKey(_DeviceInfo record, unsigned char* const buffer, int size, int timeout);
    bool SetUserKeyInMemory(_DeviceInfo record, unsigned char* const key, int length, int timeout);
    bool ReloadMemoryUserKeyFromStorage(_DeviceInfo record, int timeout);
    bool SaveMemoryUserKeyToStorage(_DeviceInfo record, int timeout);
    bool DeviceRestart(_DeviceInfo record, int timeout);
    bool SetSignalInit(_DeviceInfo record, int timeout);
    bool SendData(_DeviceInfo record, unsigned char* const request, int requestLength,
                  unsigned char* const reply, int replyLength, int timeout);

protected:
    bool SetTouchFormat(_DeviceInfo record, int format, int timeout);
    bool SetTouchFormat(_DeviceInfo record, int slot, int format, int timeout);
};

/* Factory and service tests. Holds no state; finds controllers only after a
 * Kelvara InitTouch (member or flat) has started the library. */
class KELVARA_API KelvaraTest {
public:
    KelvaraTest();
    ~KelvaraTest();
    KelvaraTest(const KelvaraTest& other);
    KelvaraTest& operator=(const KelvaraTest&);

    bool GetTestTotal(_DeviceInfo record, _TestDataParam* param, int timeout);
    int GetTestSignalData(_DeviceInfo record, unsigned char* const buffer, int selector,
                          unsigned int start, int count, int timeout);
    int GetTestSignalData(_DeviceInfo record, unsigned char* const buffer, int lengthLow,
                          int lengthHigh, int selector, int start, int count, int timeout);
    bool GetEdgeADC(_DeviceInfo record, _EdgeADCData* param, int timeout);
    bool GetTestValue(_DeviceInfo record, _TestValue* param, int timeout);
    bool GetAllTestValue(_DeviceInfo record, _AllTestValue* param, TEST_TYPE type, int timeout);
    bool GetTotalTestValue(_DeviceInfo record, _TotalTestValue* param, int timeout);
    bool SetAGCValue(_DeviceInfo record, unsigned char byteValue, bool firstFlag, bool secondFlag,
                     TEST_TYPE type, unsigned short wordValue, int timeout);
    bool SetTonEnable(_DeviceInfo record, bool enable, int timeout);
    bool GetTonEnable(_DeviceInfo record, int timeout);
};

namespace kelvara {
/* True when both records name the same controller: vendor id, product id,
 * version and devicePath (as a NUL-terminated string) equal. */
KELVARA_API bool SameDevice(const _DeviceInfo& a, const _DeviceInfo& b);
} // namespace kelvara

#endif /* __cplusplus */

#endif /* KELVARA_KELVARA_H */
