/**
 * @file kelvara.h
 * @brief Kelvara: drive USB touch-screen controllers.
 *
 * The one public header of the SDK: the public records with their fixed byte
 * layouts, the callback types, the two facade classes `Kelvara` and
 * `KelvaraTest` (C++ only) and the flat C layer of 50 functions. The header
 * compiles as C11 and as C++20; both see the same records.
 *
 * All multi-byte numbers are little-endian. Records cross the library
 * boundary by value or through caller-owned storage.
 *
 * @par Life of the library
 * The library starts once per process, with the first `InitTouch` (member or
 * flat): it finds the controllers attached, runs a short handshake with each,
 * and starts its threads: one hot-plug thread that looks for arrivals and
 * removals every 100 ms, one dispatcher thread that decodes touch reports and
 * calls the touch callbacks, and two reader threads per controller. It stops
 * with `ExitTouch` or when *any* `Kelvara` object is destroyed, and cannot be
 * started again in the same process.
 *
 * @par Callbacks
 * Callbacks run on library threads with no library lock held; pointers they
 * receive are valid only during the call.
 * - Touch and raw-data callbacks (`RegisterTouchPointData`,
 *   `RegisterTouchRawData`, `RegisterRawDataCb`, `RegisterMultiTouchCb`) run
 *   on the dispatcher thread, one report at a time, in the order the reports
 *   arrived. There is one dispatcher for every controller: a slow callback
 *   delays the input of every controller: reports wait in one bounded queue,
 *   and while it is full new reports are dropped.
 * - Hot-plug callbacks run on the hot-plug thread; for the controllers
 *   attached at start-up, on the thread that calls the first `InitTouch`.
 * - A callback may send commands to a controller (they wait for their answer
 *   on the caller's thread, the reply readers being other threads); while it
 *   waits, the thread it runs on does nothing else.
 * - Callbacks must not block: `ExitTouch` waits for each library thread to
 *   end, so a callback that blocks for 5 s holds `ExitTouch` for 5 s.
 *
 * @par Time-outs
 * The `timeout` argument of every command counts waiting passes of 1 ms. A
 * command with a time-out above 20 that has no answer after 20 passes is
 * written once more.
 */
#ifndef KELVARA_KELVARA_H
#define KELVARA_KELVARA_H

/* The field comments of the records line up as tables and the doc comments
 * are laid out for Doxygen: the formatter leaves this header as written. */
/* clang-format off */

#ifdef __cplusplus
#if __has_include(<cstdint>)
#include <cstddef>
#include <cstdint>
#else
/* A C++ compiler without its standard library (freestanding): the
 * compiler's own C headers name the same types. */
#include <stddef.h>
#include <stdint.h>
#endif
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

/** Version 3.0.6.1, one byte per part, major first: what `GetKelvaraVersion` returns. */
#define KELVARA_VERSION 0x03000601u

/** Controllers held at most at one time; device indexes run from 0 to 7. */
#define KELVARA_MAX_DEVICES 8
/** Contact slots of a touch frame; contact ids run from 0 to 31. */
#define KELVARA_MAX_CONTACTS 32
/** Size of each path field of the records, terminator included. */
#define KELVARA_PATH_SIZE 260
/** Size of each text field of `_DeviceInfo`. */
#define KELVARA_TEXT_SIZE 128
/** Bytes of one report of the controller, report identifier included. */
#define KELVARA_REPORT_SIZE 64
/** Entries of `_TestDataParam::values`. */
#define KELVARA_TEST_VALUE_CAPACITY 32

/** Largest touch coordinate: `x` and `y` run from 0 to 0x7FFF in the
 * controller's own logical range, whatever the screen's resolution. */
#define KELVARA_COORDINATE_MAX 0x7FFF

/** @name Touch formats
 * Codes of the controller's touch format, as `GetTouchFormat` reports them
 * and as the touch and mode commands set them. A controller may report other
 * codes. @{ */
#define KELVARA_FORMAT_SINGLE_TOUCH 0x01 /**< single touch, also called mouse mode */
#define KELVARA_FORMAT_MULTI_TOUCH 0x03  /**< multi-touch */
#define KELVARA_FORMAT_TOUCH_OFF 0xCC    /**< touch off (`DisableTouch`) */
#define KELVARA_FORMAT_TOUCH_ON 0xFF     /**< touch on (`EnableTouch`) */
/** @} */

/** @name Touch-format slots
 * The controller keeps a touch format in each of two slots; the `slot`
 * argument of the three-argument `Kelvara` overloads names one or both.
 * Any other value makes a setter fail without sending anything. @{ */
#define KELVARA_SLOT_1 1       /**< the first slot */
#define KELVARA_SLOT_2 2       /**< the second slot */
#define KELVARA_SLOT_BOTH 0xFF /**< both slots */
/** @} */

/**
 * @brief Names one touch controller. 2356 bytes, 4-byte alignment.
 *
 * The library fills these records (`InitTouch`, `GetTouchDeviceInfos`, the
 * hot-plug callbacks); every command takes one by value to name its
 * controller. Two records name the same controller when their vendor id,
 * product id, version and `devicePath` are equal (`kelvara::SameDevice`); a
 * record of a controller that is no longer held makes every command fail.
 * Text fields are NUL-terminated when they fit, cut otherwise.
 */
typedef struct _DeviceInfo {
    int32_t deviceType;       /**< 1 = HID controller */
    uint16_t deviceIndex;     /**< 0..7 while held; an index is reused after a removal */
    uint16_t vendorId;        /**< USB vendor id */
    uint16_t productId;       /**< USB product id */
    uint16_t version;         /**< HID version number, replaced by the firmware's once it answers */
    uint16_t maxPoints;       /**< contacts the controller reports at most (32 if it did not say) */
    uint16_t reservedWord;    /**< 0 */
    uint32_t deviceValue;     /**< reported by the controller at arrival; 0 if it did not answer */
    uint8_t widthData;        /**< 1: touch reports carry width and height */
    char manufacturer[KELVARA_TEXT_SIZE];    /**< manufacturer string (UTF-8 on Linux) */
    char product[KELVARA_TEXT_SIZE];         /**< product string (UTF-8 on Linux) */
    uint8_t serialNumber[KELVARA_TEXT_SIZE]; /**< serial number, UTF-16LE, not 2-byte aligned */
    uint8_t reservedText[KELVARA_TEXT_SIZE]; /**< zero */
    char devicePath[KELVARA_PATH_SIZE];      /**< identity: copy of replyPath */
    char sparePath1[KELVARA_PATH_SIZE];      /**< empty */
    char sparePath2[KELVARA_PATH_SIZE];      /**< empty */
    char featurePath[KELVARA_PATH_SIZE];     /**< path of the feature-report collection */
    char replyPath[KELVARA_PATH_SIZE];       /**< path of the collection that carries commands */
    char inputPath[KELVARA_PATH_SIZE];       /**< path of the collection that carries touch reports */
    char touchScreenPath[KELVARA_PATH_SIZE]; /**< path of the digitizer collection */
    uint8_t padding[3];                      /**< zero */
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

/**
 * @brief A controller's record in the form given to the
 * `RegisterHotplugDevInfoCb` callback. 2952 bytes.
 *
 * Built from the `_DeviceInfo` of the controller; every byte not named here
 * is 0. Note: productId comes before vendorId here, unlike `_DeviceInfo`.
 */
typedef struct _TouchDevInfo {
    uint32_t infoKind;        /**< always 1 */
    uint32_t deviceType;      /**< `_DeviceInfo::deviceType` */
    uint16_t productId;       /**< `_DeviceInfo::productId` */
    uint16_t vendorId;        /**< `_DeviceInfo::vendorId` */
    uint16_t version;         /**< `_DeviceInfo::version` */
    uint16_t reserved14;      /**< 0 */
    uint32_t deviceValue;     /**< `_DeviceInfo::deviceValue` */
    uint16_t reservedWord;    /**< `_DeviceInfo::reservedWord` */
    uint8_t reserved22[8];    /**< 0 */
    uint8_t serialPrefix[16]; /**< first 8 UTF-16 units of serialNumber, not terminated */
    uint16_t reserved46;      /**< 0 */
    uint16_t deviceIndex;     /**< `_DeviceInfo::deviceIndex` */
    uint16_t maxPoints;       /**< `_DeviceInfo::maxPoints` */
    uint32_t rangeLow1;       /**< 0: smallest x */
    uint32_t rangeLow2;       /**< 0: smallest y */
    uint32_t rangeHigh1;      /**< 0x7FFF (`KELVARA_COORDINATE_MAX`): largest x */
    uint32_t rangeHigh2;      /**< 0x7FFF (`KELVARA_COORDINATE_MAX`): largest y */
    char path[KELVARA_PATH_SIZE];  /**< devicePath */
    char path2[KELVARA_PATH_SIZE]; /**< sparePath1 */
    char path3[KELVARA_PATH_SIZE]; /**< sparePath2 */
    char path4[KELVARA_PATH_SIZE]; /**< featurePath */
    char path5[KELVARA_PATH_SIZE]; /**< replyPath */
    char path6[KELVARA_PATH_SIZE]; /**< inputPath */
    char path7[KELVARA_PATH_SIZE]; /**< touchScreenPath */
    uint8_t commandReportId;  /**< always 0xFC, the report id of commands */
    uint8_t reserved1889;     /**< 0 */
    uint8_t widthData;        /**< `_DeviceInfo::widthData` */
    uint8_t reserved1891[1061]; /**< 0 */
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

/** @brief One received report with the record of its controller. 2424 bytes.
 * Given to the `RegisterTouchRawData` callback. */
typedef struct _TouchData {
    _DeviceInfo device;  /**< the controller's held record when the report was read */
    uint16_t length;     /**< report bytes read; 64 for every queued report */
    uint8_t data[KELVARA_REPORT_SIZE]; /**< the report, report identifier in byte 0 */
    uint8_t padding[2];  /**< zero */
} _TouchData;

KELVARA_STATIC_ASSERT(sizeof(_TouchData) == 2424, "_TouchData size");
KELVARA_STATIC_ASSERT(offsetof(_TouchData, length) == 2356, "length");
KELVARA_STATIC_ASSERT(offsetof(_TouchData, data) == 2358, "data");

/** @name Touch states
 * Values of `_TouchPointData::state` and `_PointData::state`. A contact goes
 * down, moves, and goes up; a contact of a controller unplugged while it was
 * touched gets no "up". @{ */
#define KELVARA_STATE_NONE 0 /**< no contact in this slot */
#define KELVARA_STATE_DOWN 1 /**< the contact touched down */
#define KELVARA_STATE_MOVE 2 /**< the contact is held (moved or not) */
#define KELVARA_STATE_UP 3   /**< the contact lifted */
/** @} */

/** @brief One contact slot of a completed touch frame. 32 bytes.
 *
 * The touch-point callback receives the slots indexed by contact id: a
 * frame with the contacts 0, 4 and 9 fills slots 0, 4 and 9, every other
 * slot is zero with state `KELVARA_STATE_NONE`. */
typedef struct _TouchPointData {
    int32_t contactId; /**< contact id, 0..31 (the slot's index) */
    int32_t state;     /**< `KELVARA_STATE_NONE`, `_DOWN`, `_MOVE` or `_UP` */
    int32_t status;    /**< the contact's status byte as the controller sent it */
    int32_t x;         /**< 0..`KELVARA_COORDINATE_MAX` */
    int32_t y;         /**< 0..`KELVARA_COORDINATE_MAX` */
    int32_t width;     /**< contact width; 0 without width data */
    int32_t height;    /**< contact height; 0 without width data */
    int32_t reserved;  /**< 0 */
} _TouchPointData;

KELVARA_STATIC_ASSERT(sizeof(_TouchPointData) == 32, "_TouchPointData size");
KELVARA_STATIC_ASSERT(offsetof(_TouchPointData, x) == 12, "x");
KELVARA_STATIC_ASSERT(offsetof(_TouchPointData, height) == 24, "height");

/** @brief One contact slot in the form given to the `RegisterMultiTouchCb`
 * callback. 28 bytes. Slot index = contact id, as in `_TouchPointData`. */
typedef struct _PointData {
    uint16_t contactId;   /**< contact id, 0..31 */
    uint16_t padding2;    /**< alignment */
    int32_t state;        /**< `KELVARA_STATE_NONE`, `_DOWN`, `_MOVE` or `_UP` */
    uint16_t status;      /**< the contact's status byte */
    uint16_t padding10;   /**< alignment */
    int32_t x;            /**< 0..`KELVARA_COORDINATE_MAX` */
    int32_t y;            /**< 0..`KELVARA_COORDINATE_MAX` */
    uint16_t width;       /**< contact width; 0 without width data */
    uint16_t height;      /**< contact height; 0 without width data */
    uint16_t deviceIndex; /**< the controller's device index */
    uint16_t padding26;   /**< alignment */
} _PointData;

KELVARA_STATIC_ASSERT(sizeof(_PointData) == 28, "_PointData size");
KELVARA_STATIC_ASSERT(offsetof(_PointData, state) == 4, "state");
KELVARA_STATIC_ASSERT(offsetof(_PointData, status) == 8, "status");
KELVARA_STATIC_ASSERT(offsetof(_PointData, x) == 12, "x");
KELVARA_STATIC_ASSERT(offsetof(_PointData, width) == 20, "width");
KELVARA_STATIC_ASSERT(offsetof(_PointData, deviceIndex) == 24, "deviceIndex");

/** @brief One received report in the form given to the `RegisterRawDataCb`
 * callback. 72 bytes. */
typedef struct _TouchDevData {
    uint16_t reserved16;  /**< 0 */
    uint8_t reserved8;    /**< 0 */
    uint8_t padding3;     /**< alignment */
    uint16_t length;      /**< report bytes in `data` */
    uint16_t deviceIndex; /**< the controller's device index */
    uint8_t data[KELVARA_REPORT_SIZE]; /**< the report, report identifier in byte 0 */
} _TouchDevData;

KELVARA_STATIC_ASSERT(sizeof(_TouchDevData) == 72, "_TouchDevData size");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevData, length) == 4, "length");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevData, deviceIndex) == 6, "deviceIndex");
KELVARA_STATIC_ASSERT(offsetof(_TouchDevData, data) == 8, "data");

/** @brief Test types of the factory tests. On the wire: 0 -> 0, 2 -> 2,
 * every other value -> 1. */
typedef enum TEST_TYPE {
    TEST_TYPE_0 = 0, /**< test type 0 */
    TEST_TYPE_1 = 1, /**< test type 1 */
    TEST_TYPE_2 = 2  /**< test type 2 */
} TEST_TYPE;

KELVARA_STATIC_ASSERT(sizeof(TEST_TYPE) == 4, "TEST_TYPE size");

/** @brief The test parameter list (`KelvaraTest::GetTestTotal`). values[]
 * holds at most `KELVARA_TEST_VALUE_CAPACITY` entries; a reply carries at most 29. */
typedef struct _TestDataParam {
    uint32_t valueCount;      /**< entries of values[] filled (a larger claim is cut to 29) */
    int32_t replyDataLength;  /**< low byte of the reply's data length */
    uint32_t values[KELVARA_TEST_VALUE_CAPACITY]; /**< the 16-bit values; 2 and 3 are the X and Y LED totals */
} _TestDataParam;

KELVARA_STATIC_ASSERT(sizeof(_TestDataParam) == 8 + 4 * KELVARA_TEST_VALUE_CAPACITY,
                      "_TestDataParam size");
KELVARA_STATIC_ASSERT(offsetof(_TestDataParam, values) == 8, "values");

/** @brief The five edge readings (`KelvaraTest::GetEdgeADC`). */
typedef struct _EdgeADCData {
    uint8_t adc[5]; /**< the readings, in the controller's order */
} _EdgeADCData;

KELVARA_STATIC_ASSERT(sizeof(_EdgeADCData) == 5, "_EdgeADCData size");

/** @brief Test values of one test type and flag (`KelvaraTest::GetTestValue`). */
typedef struct _TestValue {
    TEST_TYPE testType; /**< input: which test type to read */
    bool flag;          /**< input: sent with the request */
    int32_t value0;     /**< first value of the reply */
    int32_t value1;     /**< second value of the reply */
    int32_t groupA[8];  /**< first group of eight values */
    int32_t groupB[8];  /**< second group of eight values */
} _TestValue;

KELVARA_STATIC_ASSERT(sizeof(_TestValue) == 80, "_TestValue size");
KELVARA_STATIC_ASSERT(offsetof(_TestValue, flag) == 4, "flag");
KELVARA_STATIC_ASSERT(offsetof(_TestValue, value0) == 8, "value0");
KELVARA_STATIC_ASSERT(offsetof(_TestValue, groupA) == 16, "groupA");
KELVARA_STATIC_ASSERT(offsetof(_TestValue, groupB) == 48, "groupB");

/** @brief Test values of one test type, both flags (`KelvaraTest::GetAllTestValue`). */
typedef struct _AllTestValue {
    _TestValue first;  /**< read with flag true */
    _TestValue second; /**< read with flag false */
} _AllTestValue;

KELVARA_STATIC_ASSERT(sizeof(_AllTestValue) == 160, "_AllTestValue size");

/** @brief Test values of every test type (`KelvaraTest::GetTotalTestValue`). */
typedef struct _TotalTestValue {
    _AllTestValue type0; /**< test type 0 */
    _AllTestValue type1; /**< test type 1 */
    _AllTestValue type2; /**< test type 2 */
} _TotalTestValue;

KELVARA_STATIC_ASSERT(sizeof(_TotalTestValue) == 480, "_TotalTestValue size");

/** @name Callbacks
 * Each receives, last, the user data given to the first `InitTouch` (null
 * for the arrivals reported during that `InitTouch`, which stores it only
 * afterwards). They run on library threads with no library lock held; pointers
 * are valid only during the call. Callbacks must not block (see the
 * file's description).
 * @{ */

/**
 * @brief A complete touch frame of one controller.
 *
 * Runs on the dispatcher thread, once per completed frame (a frame of more
 * than six contacts spans several reports and is reported once, when its
 * last report has arrived). A slow callback delays every controller.
 *
 * @param device the controller's record, as held when its report was read.
 * @param points `slotCount` slots indexed by contact id; the slots of
 *        contacts not in this frame are zero, with state `KELVARA_STATE_NONE`.
 * @param slotCount the number of slots in @p points: the controller's
 *        `maxPoints`, at most `KELVARA_MAX_CONTACTS`.
 * @param contactCount the number of contacts in this frame, as the controller
 *        counted them (contacts in any state, "up" included).
 * @param userData the user data given to `InitTouch`.
 */
typedef void (*TouchPointDataCallback)(_DeviceInfo device, const _TouchPointData* points,
                                       int slotCount, int contactCount, const void* userData);
/**
 * @brief Every input report, before it is decoded.
 *
 * Runs on the dispatcher thread for each report of the touch collection,
 * decodable or not (raw data included).
 * @param data the report with its controller's record.
 * @param userData the user data given to `InitTouch`.
 */
typedef void (*TouchRawDataCallback)(_TouchData data, const void* userData);
/**
 * @brief Registered with `RegisterRawCmd`, and never called.
 * @param data unused.
 * @param userData unused.
 */
typedef void (*RawCmdCallback)(_TouchData data, const void* userData);
/**
 * @brief A controller arrived or was removed, named by its path.
 *
 * Runs on the hot-plug thread (for the controllers present at start-up: on
 * the thread of the first `InitTouch`), after the record callback.
 * @param path the controller's `devicePath`.
 * @param arrived true for an arrival, false for a removal.
 * @param userData the user data given to `InitTouch`.
 */
typedef void (*HotplugPathCallback)(const char* path, bool arrived, const void* userData);
/**
 * @brief A controller arrived or was removed.
 *
 * Runs on the hot-plug thread (for the controllers present at start-up: on
 * the thread of the first `InitTouch`, and only when registered before it).
 * An arrival is reported after the controller's handshake, so commands may
 * be sent to it from here; it is reported even when the controller could
 * not be opened (its commands then fail). A removal is reported once the
 * controller has gone; its contacts get no "up".
 * @param device the controller's record.
 * @param arrived true for an arrival, false for a removal.
 * @param userData the user data given to `InitTouch`.
 */
typedef void (*HotplugDevInfoCallback)(_DeviceInfo device, bool arrived, const void* userData);
/**
 * @brief Every input report, in the short form.
 *
 * Runs on the dispatcher thread, after the `TouchRawDataCallback`.
 * @param data the report; valid only during the call.
 * @param userData the user data given to `InitTouch`.
 */
typedef void (*RawDataCallback)(_TouchDevData* data, const void* userData);
/**
 * @brief A complete touch frame, in the short form.
 *
 * Runs on the dispatcher thread, after the `TouchPointDataCallback` of the
 * same frame.
 * @param points @p count slots indexed by contact id, each with the
 *        controller's device index.
 * @param count the number of slots: the controller's `maxPoints`, at most
 *        `KELVARA_MAX_CONTACTS` (not the number of contacts).
 * @param userData the user data given to `InitTouch`.
 */
typedef void (*MultiTouchCallback)(const _PointData* points, int count, const void* userData);
/**
 * @brief A controller arrived or was removed, named by its path; the last of
 * the four hot-plug callbacks.
 * @param path the controller's `devicePath`; do not write to it.
 * @param arrived true for an arrival, false for a removal.
 * @param userData the user data given to `InitTouch`.
 * @returns ignored.
 */
typedef int (*HotplugCallback)(char* const path, bool arrived, const void* userData);
/**
 * @brief A controller arrived or was removed, as a `_TouchDevInfo`.
 *
 * Runs on the hot-plug thread after the path callback.
 * @param info the controller's record; valid only during the call.
 * @param arrived true for an arrival, false for a removal.
 * @param userData the user data given to `InitTouch`.
 * @returns ignored.
 */
typedef int (*HotplugDevInfoCbCallback)(_TouchDevInfo* info, bool arrived, const void* userData);
/** @} */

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

/** @name Flat layer: lifecycle
 * One `Kelvara` object behind `InitTouch` and `ExitTouch`. Every flat
 * function except `InitTouch`, `ExitTouch` and `GetKelvaraVersion` does
 * nothing and returns its empty value (false, 0) outside
 * `InitTouch`..`ExitTouch`, which cannot be told from a failure.
 * `ExitTouch` must not run while another thread is inside a flat function.
 * @{ */

/** @copydoc Kelvara::InitTouch(_DeviceInfo*,int,TouchPointDataCallback,HotplugDevInfoCallback,void*)
 * Through the flat layer no hot-plug callback can be registered before
 * `InitTouch`: the controllers present at start are known only from
 * @p devices. */
KELVARA_API int InitTouch(_DeviceInfo* devices, int count, TouchPointDataCallback touchPointCallback,
                          HotplugDevInfoCallback hotplugCallback, void* userData);
/**
 * @brief Stops the library, for good in this process.
 *
 * Clears the run flag of every library thread and waits for each to end:
 * about (2 + 2n) x 300 ms for n controllers, plus whatever the callbacks
 * running meanwhile take (a callback that blocks for 5 s holds `ExitTouch`
 * for 5 s). Arrivals and removals afterwards go unreported; the held records
 * stay. Before any `InitTouch`, or a second time, it does nothing.
 */
KELVARA_API void ExitTouch(void);
/** @copydoc Kelvara::GetKelvaraVersion() */
KELVARA_API unsigned int GetKelvaraVersion(void);
/** @} */

/** @name Flat layer: callbacks
 * Each stores its callback in its one slot, replacing the previous one; null
 * empties it. A callback registered while the library runs is used from the
 * next event on; keep it valid until it has been replaced and the event in
 * progress has returned. Outside `InitTouch`..`ExitTouch` nothing is stored,
 * so through the flat layer a registration made before `InitTouch` is lost.
 * @{ */

/** @copydoc Kelvara::RegisterHotplugDevInfo(HotplugDevInfoCallback) */
KELVARA_API void RegisterHotplugDevInfo(HotplugDevInfoCallback callback);
/** @copydoc Kelvara::RegisterHotplugPath(HotplugPathCallback) */
KELVARA_API void RegisterHotplugPath(HotplugPathCallback callback);
/** @copydoc Kelvara::RegisterTouchPointData(TouchPointDataCallback) */
KELVARA_API void RegisterTouchPointData(TouchPointDataCallback callback);
/** @copydoc Kelvara::RegisterTouchRawData(TouchRawDataCallback) */
KELVARA_API void RegisterTouchRawData(TouchRawDataCallback callback);
/** @copydoc Kelvara::RegisterRawCmd(RawCmdCallback) */
KELVARA_API void RegisterRawCmd(RawCmdCallback callback);
/** @} */

/** @name Flat layer: controllers held
 * @{ */

/** @copydoc Kelvara::GetTouchDeviceCount() */
KELVARA_API int GetTouchDeviceCount(void);
/** @copydoc Kelvara::GetTouchDeviceInfos(_DeviceInfo*,int) */
KELVARA_API int GetTouchDeviceInfos(_DeviceInfo* devices, int count);
/** @} */

/** @name Flat layer: commands
 * The commands of the `Kelvara` members of the same names, documented there;
 * outside `InitTouch`..`ExitTouch` they send nothing and return false or 0.
 * @{ */

/** @copydoc Kelvara::GetMaxPointNumber(_DeviceInfo) */
KELVARA_API int GetMaxPointNumber(_DeviceInfo record);
/** @copydoc Kelvara::SendData(_DeviceInfo,unsigned char* const,int,unsigned char* const,int,int) */
KELVARA_API bool SendData(_DeviceInfo record, unsigned char* request, int requestLength,
                          unsigned char* reply, int replyLength, int timeout);

/**
 * @brief Turns touch on: touch format `KELVARA_FORMAT_TOUCH_ON` in both slots.
 * @param record the controller.
 * @param timeout not used: the command waits 40 passes.
 * @returns true when the controller acknowledged.
 */
KELVARA_API bool EnableTouch(_DeviceInfo record, int timeout);
/**
 * @brief Turns touch off: touch format `KELVARA_FORMAT_TOUCH_OFF`.
 * @param record the controller.
 * @param timeout not used: the command waits 40 passes.
 * @returns true when the controller acknowledged.
 */
KELVARA_API bool DisableTouch(_DeviceInfo record, int timeout);
/**
 * @brief Single-touch (mouse) mode: touch format `KELVARA_FORMAT_SINGLE_TOUCH`;
 * the same command as `SetSingleTouchMode`.
 * @param record the controller.
 * @param timeout not used: the command waits 40 passes.
 * @returns true when the controller acknowledged.
 */
KELVARA_API bool SetMouseMode(_DeviceInfo record, int timeout);
/**
 * @brief Single-touch mode: touch format `KELVARA_FORMAT_SINGLE_TOUCH`.
 * @param record the controller.
 * @param timeout not used: the command waits 40 passes.
 * @returns true when the controller acknowledged.
 */
KELVARA_API bool SetSingleTouchMode(_DeviceInfo record, int timeout);
/**
 * @brief Multi-touch mode: touch format `KELVARA_FORMAT_MULTI_TOUCH`.
 * @param record the controller.
 * @param timeout not used: the command waits 40 passes.
 * @returns true when the controller acknowledged.
 */
KELVARA_API bool SetMultiTouchMode(_DeviceInfo record, int timeout);

/** @copydoc Kelvara::EnableRawData(_DeviceInfo,int) */
KELVARA_API bool EnableRawData(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::DisableRawData(_DeviceInfo,int) */
KELVARA_API bool DisableRawData(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::GetAllEnable(_DeviceInfo,int) */
KELVARA_API bool GetAllEnable(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::DeviceRestart(_DeviceInfo,int) */
KELVARA_API bool DeviceRestart(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::SetSignalInit(_DeviceInfo,int) */
KELVARA_API bool SetSignalInit(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::GetRightClickEnable(_DeviceInfo,int) */
KELVARA_API bool GetRightClickEnable(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::EnableRightClick(_DeviceInfo,int) */
KELVARA_API bool EnableRightClick(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::DisableRightClick(_DeviceInfo,int) */
KELVARA_API bool DisableRightClick(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::GetWheelEnable(_DeviceInfo,int) */
KELVARA_API bool GetWheelEnable(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::EnableWheel(_DeviceInfo,int) */
KELVARA_API bool EnableWheel(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::DisableWheel(_DeviceInfo,int) */
KELVARA_API bool DisableWheel(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::GetDragEnable(_DeviceInfo,int) */
KELVARA_API bool GetDragEnable(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::EnableDrag(_DeviceInfo,int) */
KELVARA_API bool EnableDrag(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::DisableDrag(_DeviceInfo,int) */
KELVARA_API bool DisableDrag(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::ReloadMemoryUserKeyFromStorage(_DeviceInfo,int) */
KELVARA_API bool ReloadMemoryUserKeyFromStorage(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::SaveMemoryUserKeyToStorage(_DeviceInfo,int) */
KELVARA_API bool SaveMemoryUserKeyToStorage(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::EnableTouchWidthData(_DeviceInfo,int) */
KELVARA_API bool EnableTouchWidthData(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::DisableTouchWidthData(_DeviceInfo,int) */
KELVARA_API bool DisableTouchWidthData(_DeviceInfo record, int timeout);

/** @copydoc Kelvara::GetTouchFormat(_DeviceInfo,int) */
KELVARA_API int GetTouchFormat(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::GetXLedTotal(_DeviceInfo,int) */
KELVARA_API int GetXLedTotal(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::GetYLedTotal(_DeviceInfo,int) */
KELVARA_API int GetYLedTotal(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::GetWheelSensitivity(_DeviceInfo,int) */
KELVARA_API int GetWheelSensitivity(_DeviceInfo record, int timeout);

/** @copydoc Kelvara::GetRightClickTime(_DeviceInfo,int) */
KELVARA_API unsigned short GetRightClickTime(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::GetRightClickRange(_DeviceInfo,int) */
KELVARA_API unsigned short GetRightClickRange(_DeviceInfo record, int timeout);
/** @copydoc Kelvara::SetRightClickTime(_DeviceInfo,unsigned short,int) */
KELVARA_API bool SetRightClickTime(_DeviceInfo record, unsigned short value, int timeout);
/** @copydoc Kelvara::SetRightClickRange(_DeviceInfo,unsigned short,int) */
KELVARA_API bool SetRightClickRange(_DeviceInfo record, unsigned short value, int timeout);
/** @copydoc Kelvara::SetAllEnable(_DeviceInfo,bool,int) */
KELVARA_API bool SetAllEnable(_DeviceInfo record, bool enable, int timeout);
/** @copydoc Kelvara::SetWheelSensitivity(_DeviceInfo,int,int) */
KELVARA_API bool SetWheelSensitivity(_DeviceInfo record, int sensitivity, int timeout);
/** @copydoc Kelvara::GetLedTotal(_DeviceInfo,int&,int&,int) */
KELVARA_API bool GetLedTotal(_DeviceInfo record, KELVARA_INT_REF xTotal, KELVARA_INT_REF yTotal,
                             int timeout);
/** @copydoc Kelvara::GetProductModel(_DeviceInfo,char* const,int,int) */
KELVARA_API int GetProductModel(_DeviceInfo record, char* buffer, int size, int timeout);
/** @copydoc Kelvara::GetUniqueID(_DeviceInfo,unsigned char* const,int,int) */
KELVARA_API int GetUniqueID(_DeviceInfo record, unsigned char* buffer, int size, int timeout);
/** @copydoc Kelvara::GetUserKey(_DeviceInfo,unsigned char* const,int,int) */
KELVARA_API int GetUserKey(_DeviceInfo record, unsigned char* buffer, int size, int timeout);
/** @copydoc Kelvara::SetUserKeyInMemory(_DeviceInfo,unsigned char* const,int,int) */
KELVARA_API bool SetUserKeyInMemory(_DeviceInfo record, unsigned char* key, int length,
                                    int timeout);
/** @} */

#ifdef __cplusplus
} /* extern "C" */

/**
 * @brief Points, hot-plug and commands, for C++.
 *
 * Holds no state: every object drives the one process-wide library, so any
 * number of objects and the flat layer share the same controllers, threads
 * and callbacks. Constructing one starts nothing; `InitTouch` starts the
 * library. **Destroying any `Kelvara` object stops the library**, for good
 * and whatever other objects remain, a temporary copy included: keep one
 * object for the life of the program and pass it by reference.
 *
 * The flat functions of the same names do what these members do, but only
 * between a flat `InitTouch` and `ExitTouch`.
 *
 * Commands name their controller with a record (from `InitTouch`,
 * `GetTouchDeviceInfos` or a hot-plug callback), send one request and wait
 * up to `timeout` passes of 1 ms for the answer, on the calling thread.
 * Commands may be sent from any thread, callbacks included; they run one at
 * a time, across all controllers. A command fails (false, 0) when the record
 * names no controller held, the request cannot be written, no answer comes
 * in time (also after the library has stopped), or the answer is not the
 * expected one; the failures are not told apart.
 */
class KELVARA_API Kelvara {
public:
    /** @brief Creates the library's state on first use; starts nothing. */
    Kelvara();
    /** @brief Stops the library, for good, as `ExitTouch` does: waits for
     * every library thread to end. Callbacks must not block. */
    ~Kelvara();
    /** @brief A second handle on the same library; its destruction stops the
     * library too.
     * @param other the object copied (nothing of it is used). */
    Kelvara(const Kelvara& other);
    /** @brief Copies nothing.
     * @returns `*this`. */
    Kelvara& operator=(const Kelvara&);

    /**
     * @brief Starts the library (first call) and copies the records of the
     * controllers held.
     *
     * The first call in the process finds the controllers attached, opens them
     * and runs a short handshake with each on the calling thread (a controller
     * that does not answer holds it for the handshake's time-outs, about 5 s),
     * reports them to the hot-plug callbacks registered *before* this call, then
     * stores the two callbacks and @p userData and starts the library's threads.
     * The controllers present at start are therefore never reported to
     * @p hotplugCallback, only to hot-plug callbacks registered on a `Kelvara`
     * object before the first `InitTouch`: learn of them from @p devices. Later
     * calls change nothing (not the callbacks, nor the user data) and only copy
     * the records; after `ExitTouch` the library stays stopped and they copy the
     * records held when it stopped.
     *
     * Not thread-safe: the first `InitTouch` must not run on two threads at once.
     *
     * @param devices where the records go, in arrival order; may be null.
     * @param count at most this many records are written; 0: all of them (at most
     *        `KELVARA_MAX_DEVICES`); negative: none.
     * @param touchPointCallback called for every completed touch frame; null for
     *        none. Replaces one registered before.
     * @param hotplugCallback called for every later arrival and removal; null for
     *        none. Replaces one registered before.
     * @param userData given, last, to every callback.
     * @returns the number of records written: 0 with none attached, a null
     *          @p devices or a negative @p count. There is no failure result;
     *          the library runs afterwards in every case.
     */
    int InitTouch(_DeviceInfo* devices, int count, TouchPointDataCallback touchPointCallback,
                  HotplugDevInfoCallback hotplugCallback, void* userData);
    /**
     * @brief The library's version, at any time, without `InitTouch`.
     * @returns `KELVARA_VERSION` (0x03000601: 3.0.6.1).
     */
    unsigned int GetKelvaraVersion();
    /** @brief The number of controllers held now.
     * @returns 0..`KELVARA_MAX_DEVICES`; 0 outside `InitTouch`..`ExitTouch`. */
    int GetTouchDeviceCount();
    /**
     * @brief Copies the records of the controllers held now, in arrival order.
     * @param devices where the records go; null: none written.
     * @param count at most this many; 0: all of them (at most
     *        `KELVARA_MAX_DEVICES`); negative: none.
     * @returns the number of records written.
     */
    int GetTouchDeviceInfos(_DeviceInfo* devices, int count);

    /** @name Callbacks
     * Each stores its callback in its one slot, replacing the previous one;
     * null empties it. Allowed at any time, before `InitTouch` too: only
     * callbacks registered before the first `InitTouch` hear of the
     * controllers present at start (but `InitTouch` then replaces the
     * touch-point and record hot-plug callbacks with its arguments).
     * @{ */
    /** @brief Sets the record hot-plug callback (the same slot as
     * `InitTouch`'s @p hotplugCallback).
     * @param callback the callback, or null. */
    void RegisterHotplugDevInfo(HotplugDevInfoCallback callback);
    /** @brief Sets the path hot-plug callback.
     * @param callback the callback, or null. */
    void RegisterHotplugPath(HotplugPathCallback callback);
    /** @brief Sets the touch-frame callback (the same slot as `InitTouch`'s
     * @p touchPointCallback).
     * @param callback the callback, or null. */
    void RegisterTouchPointData(TouchPointDataCallback callback);
    /** @brief Sets the callback for every input report.
     * @param callback the callback, or null. */
    void RegisterTouchRawData(TouchRawDataCallback callback);
    /** @brief Stores a callback that the library never calls.
     * @param callback the callback, or null. */
    void RegisterRawCmd(RawCmdCallback callback);
    /** @brief Sets the path hot-plug callback that is called last, after the
     * `_TouchDevInfo` one.
     * @param callback the callback, or null. */
    void RegisterHotplugCb(HotplugCallback callback);
    /** @brief Sets the `_TouchDevInfo` hot-plug callback.
     * @param callback the callback, or null. */
    void RegisterHotplugDevInfoCb(HotplugDevInfoCbCallback callback);
    /** @brief Sets the short-form callback for every input report.
     * @param callback the callback, or null. */
    void RegisterRawDataCb(RawDataCallback callback);
    /** @brief Sets the short-form touch-frame callback.
     * @param callback the callback, or null. */
    void RegisterMultiTouchCb(MultiTouchCallback callback);
    /** @} */

    /** @name Touch format, touch on/off and modes
     * The two-argument forms ignore their int and wait 40 passes. The forms
     * with a `slot` (`KELVARA_SLOT_1`, `KELVARA_SLOT_2`, `KELVARA_SLOT_BOTH`)
     * change one slot or both; with one slot the command first reads the
     * other slot's format to keep it (0 is kept when that read fails). Any
     * other slot fails without sending anything.
     * @{ */
    /**
     * @brief Reads the touch format (of the first slot).
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns the code the controller reports (`KELVARA_FORMAT_SINGLE_TOUCH`,
     *          `_MULTI_TOUCH`, `_TOUCH_OFF`, `_TOUCH_ON` or another); 0 on a failure.
     */
    int GetTouchFormat(_DeviceInfo record, int timeout);
    /**
     * @brief Reads the touch format of one slot.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1` or `KELVARA_SLOT_2`; any other gives 0
     *        (the query is sent all the same).
     * @param timeout waiting passes of 1 ms.
     * @returns the slot's format code; 0 on a failure.
     */
    int GetTouchFormat(_DeviceInfo record, int slot, int timeout);
    /**
     * @brief Turns touch on: touch format `KELVARA_FORMAT_TOUCH_ON` in both slots.
     * @param record the controller.
     * @param unused not used: the command waits 40 passes.
     * @returns true when the controller acknowledged.
     */
    bool EnableTouch(_DeviceInfo record, int unused);
    /**
     * @brief Turns touch on in one slot or both.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool EnableTouch(_DeviceInfo record, int slot, int timeout);
    /**
     * @brief Turns touch off: touch format `KELVARA_FORMAT_TOUCH_OFF`.
     * @param record the controller.
     * @param unused not used: the command waits 40 passes.
     * @returns true when the controller acknowledged.
     */
    bool DisableTouch(_DeviceInfo record, int unused);
    /**
     * @brief Turns touch off in one slot or both.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DisableTouch(_DeviceInfo record, int slot, int timeout);
    /**
     * @brief Single-touch mode: touch format `KELVARA_FORMAT_SINGLE_TOUCH`.
     * @param record the controller.
     * @param unused not used: the command waits 40 passes.
     * @returns true when the controller acknowledged.
     */
    bool SetSingleTouchMode(_DeviceInfo record, int unused);
    /**
     * @brief Single-touch mode in one slot or both.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetSingleTouchMode(_DeviceInfo record, int slot, int timeout);
    /**
     * @brief Single-touch (mouse) mode: touch format `KELVARA_FORMAT_SINGLE_TOUCH`;
     * the same command as `SetSingleTouchMode`.
     * @param record the controller.
     * @param unused not used: the command waits 40 passes.
     * @returns true when the controller acknowledged.
     */
    bool SetMouseMode(_DeviceInfo record, int unused);
    /**
     * @brief Mouse (single-touch) mode in one slot or both.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetMouseMode(_DeviceInfo record, int slot, int timeout);
    /**
     * @brief Multi-touch mode: touch format `KELVARA_FORMAT_MULTI_TOUCH`.
     * @param record the controller.
     * @param unused not used: the command waits 40 passes.
     * @returns true when the controller acknowledged.
     */
    bool SetMultiTouchMode(_DeviceInfo record, int unused);
    /**
     * @brief Multi-touch mode in one slot or both.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetMultiTouchMode(_DeviceInfo record, int slot, int timeout);

    /**
     * @brief Switches raw data on: the controller sends reports that are not
     * touch frames; they reach the raw-data callbacks only.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool EnableRawData(_DeviceInfo record, int timeout);
    /**
     * @brief Switches raw data on in one slot or both.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool EnableRawData(_DeviceInfo record, int slot, int timeout);
    /**
     * @brief Switches raw data off.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DisableRawData(_DeviceInfo record, int timeout);
    /**
     * @brief Switches raw data off in one slot or both.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DisableRawData(_DeviceInfo record, int slot, int timeout);
    /**
     * @brief Asks the controller to add width and height to its touch reports.
     *
     * The library decodes the controller's reports as having width data from
     * now on, even when the controller does not acknowledge.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool EnableTouchWidthData(_DeviceInfo record, int timeout);
    /**
     * @brief Width data on, in one slot or both; the library decodes the
     * controller's reports with width data from now on, acknowledged or not
     * (an invalid slot changes nothing).
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool EnableTouchWidthData(_DeviceInfo record, int slot, int timeout);
    /**
     * @brief Asks the controller to leave width and height out of its touch
     * reports; the library decodes them so from now on, acknowledged or not.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DisableTouchWidthData(_DeviceInfo record, int timeout);
    /**
     * @brief Width data off, in one slot or both; the library decodes the
     * controller's reports without width data from now on, acknowledged or
     * not (an invalid slot changes nothing).
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DisableTouchWidthData(_DeviceInfo record, int slot, int timeout);
    /** @} */

    /** @name Settings block
     * @{ */
    /**
     * @brief Sets the all-enable switch.
     * @param record the controller.
     * @param enable on or off.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetAllEnable(_DeviceInfo record, bool enable, int timeout);
    /**
     * @brief Reads the all-enable switch of the settings block.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when it is on; false when off or on a failure.
     */
    bool GetAllEnable(_DeviceInfo record, int timeout);
    /**
     * @brief Switches right click (touch and hold) on.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool EnableRightClick(_DeviceInfo record, int timeout);
    /**
     * @brief Switches right click off.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DisableRightClick(_DeviceInfo record, int timeout);
    /**
     * @brief Reads the right-click switch.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when it is on; false when off or on a failure.
     */
    bool GetRightClickEnable(_DeviceInfo record, int timeout);
    /**
     * @brief Sets the right-click time.
     * @param record the controller.
     * @param value the time, in the controller's units.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetRightClickTime(_DeviceInfo record, unsigned short value, int timeout);
    /**
     * @brief Reads the right-click time (how long a touch is held for a right click).
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns the time, in the controller's units; 0 on a failure.
     */
    unsigned short GetRightClickTime(_DeviceInfo record, int timeout);
    /**
     * @brief Sets the right-click range.
     * @param record the controller.
     * @param value the range; only its low 8 bits are sent.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetRightClickRange(_DeviceInfo record, unsigned short value, int timeout);
    /**
     * @brief Reads the right-click range (how far a held touch may move).
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns 0..255; 0 on a failure.
     */
    unsigned short GetRightClickRange(_DeviceInfo record, int timeout);
    /**
     * @brief Switches the wheel on.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool EnableWheel(_DeviceInfo record, int timeout);
    /**
     * @brief Switches the wheel off.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DisableWheel(_DeviceInfo record, int timeout);
    /**
     * @brief Reads the wheel switch.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when it is on; false when off or on a failure.
     */
    bool GetWheelEnable(_DeviceInfo record, int timeout);
    /**
     * @brief Sets the wheel sensitivity.
     * @param record the controller.
     * @param sensitivity only its low 8 bits are sent.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetWheelSensitivity(_DeviceInfo record, int sensitivity, int timeout);
    /**
     * @brief Reads the wheel sensitivity.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns 0..255; 0 on a failure.
     */
    int GetWheelSensitivity(_DeviceInfo record, int timeout);
    /**
     * @brief Switches drag on.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool EnableDrag(_DeviceInfo record, int timeout);
    /**
     * @brief Switches drag off.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DisableDrag(_DeviceInfo record, int timeout);
    /**
     * @brief Reads the drag switch.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when it is on; false when off or on a failure.
     */
    bool GetDragEnable(_DeviceInfo record, int timeout);
    /** @} */

    /** @name Identity and maintenance
     * @{ */
    /**
     * @brief Reads the controller's maximum number of contacts. Waits 40 passes.
     * @param record the controller.
     * @returns the count the controller reports; 32 when it does not answer; 0
     *          outside `InitTouch`..`ExitTouch`.
     */
    int GetMaxPointNumber(_DeviceInfo record);
    /**
     * @brief Reads the product model text.
     * @param record the controller.
     * @param buffer receives the text and a terminating NUL.
     * @param size bytes of @p buffer.
     * @param timeout waiting passes of 1 ms.
     * @returns the text's length; 0 on a failure, for a null @p buffer or a
     *          negative @p size, and when the text and its NUL do not fit (then
     *          nothing is written).
     */
    int GetProductModel(_DeviceInfo record, char* const buffer, int size, int timeout);
    /**
     * @brief Reads the X LED total from the test parameter list.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns the total; 0 on a failure.
     */
    int GetXLedTotal(_DeviceInfo record, int timeout);
    /**
     * @brief Reads the Y LED total from the test parameter list.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns the total; 0 on a failure.
     */
    int GetYLedTotal(_DeviceInfo record, int timeout);
    /**
     * @brief Reads the X and Y LED totals with one command.
     * @param record the controller.
     * @param xTotal receives the X total (a reference in C++, a pointer in C;
     *        a null pointer fails before anything is sent).
     * @param yTotal receives the Y total, likewise.
     * @param timeout waiting passes of 1 ms.
     * @returns true when both were read; on a failure neither is written.
     */
    bool GetLedTotal(_DeviceInfo record, int& xTotal, int& yTotal, int timeout);
    /**
     * @brief Reads the controller's unique identifier.
     * @param record the controller.
     * @param buffer receives the identifier's bytes, not terminated.
     * @param size bytes of @p buffer; a longer identifier is cut.
     * @param timeout waiting passes of 1 ms.
     * @returns the bytes written; 0 on a failure or for a null @p buffer or a
     *          negative @p size.
     */
    int GetUniqueID(_DeviceInfo record, unsigned char* const buffer, int size, int timeout);
    /**
     * @brief Reads the user key in the controller's working memory.
     * @param record the controller.
     * @param buffer receives the key's bytes.
     * @param size bytes of @p buffer; a longer key is cut.
     * @param timeout waiting passes of 1 ms.
     * @returns the bytes written; 0 on a failure or for a null @p buffer or a
     *          negative @p size.
     */
    int GetUserKey(_DeviceInfo record, unsigned char* const buffer, int size, int timeout);
    /**
     * @brief Writes a user key into the controller's working memory (see
     * `SaveMemoryUserKeyToStorage` to keep it).
     * @param record the controller.
     * @param key the key's bytes.
     * @param length 0..56 bytes; outside that, or with a null @p key and a
     *        positive @p length, nothing is sent and the result is false.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetUserKeyInMemory(_DeviceInfo record, unsigned char* const key, int length, int timeout);
    /**
     * @brief Replaces the user key in the controller's working memory with the
     * one in its storage.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool ReloadMemoryUserKeyFromStorage(_DeviceInfo record, int timeout);
    /**
     * @brief Saves the user key of the controller's working memory to its storage.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SaveMemoryUserKeyToStorage(_DeviceInfo record, int timeout);
    /**
     * @brief Restarts the controller. It may then be removed and arrive again.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool DeviceRestart(_DeviceInfo record, int timeout);
    /**
     * @brief Re-initialises the controller's signal.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetSignalInit(_DeviceInfo record, int timeout);
    /**
     * @brief Passes an application's own request through and copies the answer.
     *
     * The request goes out unchanged (the controller's commands are 64-byte
     * reports, report id 0xFC first, command and sub-command in bytes 1 and 2);
     * the answer is the next report of this controller that answers that command.
     * @param record the controller.
     * @param request the request; at least 3 bytes.
     * @param requestLength bytes of @p request to write.
     * @param reply where the answer goes: the whole report, identifier included.
     * @param replyLength at most this many bytes are copied; must not be negative.
     * @param timeout waiting passes of 1 ms.
     * @returns true when an answer came and was copied (its content is not
     *          checked); false on a failure, null or too short buffers included.
     *          A request that nothing answers fails after the full time-out.
     */
    bool SendData(_DeviceInfo record, unsigned char* const request, int requestLength,
                  unsigned char* const reply, int replyLength, int timeout);
    /** @} */

protected:
    /**
     * @brief Sets the touch format of both slots.
     * @param record the controller.
     * @param format a format code; only its low 8 bits are sent.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetTouchFormat(_DeviceInfo record, int format, int timeout);
    /**
     * @brief Sets the touch format of one slot (keeping the other's, read
     * first) or of both.
     * @param record the controller.
     * @param slot `KELVARA_SLOT_1`, `KELVARA_SLOT_2` or `KELVARA_SLOT_BOTH`;
     *        any other fails without sending anything.
     * @param format a format code; only its low 8 bits are sent.
     * @param timeout waiting passes of 1 ms, for each of the two commands.
     * @returns true when the controller acknowledged.
     */
    bool SetTouchFormat(_DeviceInfo record, int slot, int format, int timeout);
};

/**
 * @brief Factory and service tests, for C++.
 *
 * Holds no state, has no `InitTouch` and no flat functions: its commands find
 * controllers only once a `Kelvara` `InitTouch` (member or flat) has started
 * the library, and fail (false, 0) before. Destroying a `KelvaraTest` stops
 * nothing. Commands follow the rules of the flat layer's commands.
 */
class KELVARA_API KelvaraTest {
public:
    /** @brief Creates the library's state on first use; starts nothing. */
    KelvaraTest();
    /** @brief Does nothing. */
    ~KelvaraTest();
    /** @brief A second handle on the same library.
     * @param other the object copied (nothing of it is used). */
    KelvaraTest(const KelvaraTest& other);
    /** @brief Copies nothing.
     * @returns `*this`. */
    KelvaraTest& operator=(const KelvaraTest&);

    /**
     * @brief Reads the test parameter list.
     * @param record the controller.
     * @param param receives the list; null fails before anything is sent.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the list was read.
     */
    bool GetTestTotal(_DeviceInfo record, _TestDataParam* param, int timeout);
    /**
     * @brief Reads one chunk of signal data. A whole signal is a sequence of
     * calls, each asking from where the last one ended.
     * @param record the controller.
     * @param buffer receives the chunk: at most 55 bytes, at most @p count.
     * @param selector which signal.
     * @param start position of the chunk in the signal (low 16 bits sent).
     * @param count bytes asked for (low 16 bits sent) and room in @p buffer;
     *        a null @p buffer or a negative @p count fails before sending.
     * @param timeout waiting passes of 1 ms.
     * @returns the bytes written; 0 on a failure or when the answer is not for
     *          this @p selector and @p start.
     */
    int GetTestSignalData(_DeviceInfo record, unsigned char* const buffer, int selector,
                          unsigned int start, int count, int timeout);
    /**
     * @brief Reads one chunk of signal data with a length field of the
     * caller's; for firmware version 0x5000 and above (`_DeviceInfo::version`).
     * @param record the controller.
     * @param buffer receives the chunk: at most 55 bytes, at most @p count.
     * @param lengthLow low byte of the request's length field.
     * @param lengthHigh high byte of the request's length field.
     * @param selector which signal.
     * @param start position of the chunk in the signal.
     * @param count bytes asked for and room in @p buffer.
     * @param timeout waiting passes of 1 ms.
     * @returns the bytes written; 0 on a failure, for older firmware (nothing
     *          sent) or for an empty answer.
     */
    int GetTestSignalData(_DeviceInfo record, unsigned char* const buffer, int lengthLow,
                          int lengthHigh, int selector, int start, int count, int timeout);
    /**
     * @brief Reads the five edge readings.
     * @param record the controller.
     * @param param receives them; null fails before anything is sent.
     * @param timeout waiting passes of 1 ms.
     * @returns true when they were read.
     */
    bool GetEdgeADC(_DeviceInfo record, _EdgeADCData* param, int timeout);
    /**
     * @brief Reads the test values of one test type and flag.
     * @param record the controller.
     * @param param in: `testType` and `flag`; out: the values. Null fails
     *        before anything is sent.
     * @param timeout waiting passes of 1 ms.
     * @returns true when they were read.
     */
    bool GetTestValue(_DeviceInfo record, _TestValue* param, int timeout);
    /**
     * @brief Reads the test values of one test type with both flags (two commands).
     * @param record the controller.
     * @param param receives them; null fails before anything is sent.
     * @param type the test type.
     * @param timeout waiting passes of 1 ms, for each command.
     * @returns true when both were read.
     */
    bool GetAllTestValue(_DeviceInfo record, _AllTestValue* param, TEST_TYPE type, int timeout);
    /**
     * @brief Reads the test values of every test type with both flags (six commands).
     * @param record the controller.
     * @param param receives them; null fails before anything is sent.
     * @param timeout waiting passes of 1 ms, for each command.
     * @returns true when all six were read.
     */
    bool GetTotalTestValue(_DeviceInfo record, _TotalTestValue* param, int timeout);
    /**
     * @brief Sets the gain (AGC) values of one test type.
     * @param record the controller.
     * @param byteValue the gain byte.
     * @param firstFlag first switch sent with it.
     * @param secondFlag second switch sent with it.
     * @param type the test type.
     * @param wordValue the 16-bit gain value.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetAGCValue(_DeviceInfo record, unsigned char byteValue, bool firstFlag, bool secondFlag,
                     TEST_TYPE type, unsigned short wordValue, int timeout);
    /**
     * @brief Sets the TON switch.
     * @param record the controller.
     * @param enable on or off.
     * @param timeout waiting passes of 1 ms.
     * @returns true when the controller acknowledged.
     */
    bool SetTonEnable(_DeviceInfo record, bool enable, int timeout);
    /**
     * @brief Reads the TON switch.
     * @param record the controller.
     * @param timeout waiting passes of 1 ms.
     * @returns true when it is on; false when off or on a failure.
     */
    bool GetTonEnable(_DeviceInfo record, int timeout);
};

/** @brief Kelvara's C++ namespace: helpers beside the facades, the HID
 * system interface (`kelvara::platform`) and the simulator (`kelvara::sim`). */
namespace kelvara {
/**
 * @brief Whether two records name the same controller.
 * @param a a record.
 * @param b another record.
 * @returns true when vendor id, product id, version and devicePath (as a
 *          NUL-terminated string) are equal.
 */
KELVARA_API bool SameDevice(const _DeviceInfo& a, const _DeviceInfo& b);
} // namespace kelvara

#endif /* __cplusplus */

/* clang-format on */

#endif /* KELVARA_KELVARA_H */
