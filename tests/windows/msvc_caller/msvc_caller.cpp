// A C++ program of the MSVC ABI (clang for *-pc-windows-msvc, linked by
// lld-link against an import library made from KelvaraDll.def, as an MSVC
// user makes one) that uses Kelvara and KelvaraTest through their MSVC
// names against one simulated controller. Every kind of member signature
// is called: records by value, small arguments (bool, unsigned short,
// unsigned char, TEST_TYPE), references, buffers, callbacks run on library
// threads, overloads, a protected member, the special members, and the
// destructor that stops the library.
//
// No C or C++ runtime: there is no MSVC library here, and the program needs
// only kernel32. Exits 0 when every check held.
#include <kelvara/kelvara.h>

#include "simulated_controller.h"

// The Windows headers are not included, so the calling convention and the kernel32 imports are
// declared by hand. On 32-bit x86 the convention is part of the linked name, and a wrong one would
// not link or would unbalance the stack.
#define WINAPI __stdcall
#if defined(_M_IX86)
// 32-bit member functions take `this` in ECX, which a plain function pointer type would not do.
// x64 has one convention for both, so there the macro is empty.
#define THISCALL __thiscall
// The same member is mangled differently per pointer size, for example QAE on 32-bit and QEAA on
// x64, so each name looked up at run time is given in both spellings.
#define MSVC_NAME(i686, x64) i686
#else
#define THISCALL
#define MSVC_NAME(i686, x64) x64
#endif

extern "C" {
__declspec(dllimport) void* WINAPI GetStdHandle(unsigned long handle);
__declspec(dllimport) int WINAPI WriteFile(void* file, const void* bytes, unsigned long length,
                                           unsigned long* written, void* overlapped);
__declspec(dllimport) void WINAPI ExitProcess(unsigned int status);
__declspec(dllimport) void WINAPI Sleep(unsigned long milliseconds);
__declspec(dllimport) void* WINAPI GetModuleHandleA(const char* name);
__declspec(dllimport) void* WINAPI GetProcAddress(void* module, const char* name);

// The compiler copies and clears records with these.
void* memcpy(void* to, const void* from, size_t length)
{
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    // Copies upwards byte by byte, so the two ranges must not overlap.
    for (size_t i = 0; i < length; ++i) {
        out[i] = in[i];
    }
    return to;
}

void* memset(void* to, int value, size_t length)
{
    auto* out = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < length; ++i) {
        out[i] = static_cast<unsigned char>(value);
    }
    return to;
}
}

namespace {

constexpr int kTimeout = 40;
// Changed only by Check, which runs on the program's own thread and in no callback, so it needs no
// atomic access.
int failures = 0;

void Print(const char* text)
{
    unsigned long length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    unsigned long written = 0;
    // -11 is the standard output handle. `written` has to be passed because there is no overlapped
    // structure.
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length, &written, nullptr);
}

void PrintNumber(unsigned long value)
{
    // Filled from the end backwards: 807 puts '7' at index 14, '0' at 13 and '8' at 12, and
    // printing starts at 12. An unsigned long has 32 bits on Windows, so at most ten digits are
    // needed. The do loop makes zero print as "0".
    char digits[16];
    int at = 15;
    digits[at] = '\0';
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    Print(digits + at);
}

void Check(bool holds, int line, const char* what)
{
    if (!holds) {
        Print("msvc_caller.cpp:");
        PrintNumber(static_cast<unsigned long>(line));
        Print(": failed: ");
        Print(what);
        Print("\n");
        // A failed check is counted and the run goes on, so one run reports every failure it
        // reaches.
        ++failures;
    }
}
// The condition is evaluated once, so calls with effects may stand in it. Its text is taken before
// macro expansion, so a failure prints names such as SIM_X_LEDS and not their values.
#define CHECK(cond) Check((cond), __LINE__, #cond)

bool SameBytes(const void* a, const void* b, int length)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (int i = 0; i < length; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

int Length(const char* text)
{
    int length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// What the callbacks saw; written on library threads, the count last.
struct Seen {
    // Zero until the first callback. The other fields may be read once CountOf has returned a
    // value above zero.
    int count;
    unsigned short vendorId;
    bool arrived;
    int slotCount;
    // A touch coordinate, except in hotplugPath, where it holds the length of the path.
    int x;
    int y;
    // The state of the first point in touchPoints, the command report id in hotplugInfo.
    int state;
    const void* userData;
};
Seen hotplugRecord{};
Seen hotplugPath{};
Seen hotplugInfo{};
Seen touchPoints{};
Seen multiTouch{};
// Only its address matters: the touch callbacks must be handed back this very pointer.
const int userToken = 0x5EED;

// The release here pairs with the acquire in CountOf: a thread that sees the new count also sees
// the fields written before it. Publishing before the last field is written would break that.
void Published(Seen& seen) { __atomic_fetch_add(&seen.count, 1, __ATOMIC_RELEASE); }
int CountOf(const Seen& seen) { return __atomic_load_n(&seen.count, __ATOMIC_ACQUIRE); }

void OnHotplugRecord(_DeviceInfo device, bool arrived, const void*)
{
    hotplugRecord.vendorId = device.vendorId;
    hotplugRecord.arrived = arrived;
    Published(hotplugRecord);
}

void OnHotplugPath(const char* path, bool arrived, const void*)
{
    hotplugPath.x = Length(path);
    hotplugPath.arrived = arrived;
    Published(hotplugPath);
}

int OnHotplugInfo(_TouchDevInfo* info, bool arrived, const void*)
{
    hotplugInfo.vendorId = info->vendorId;
    hotplugInfo.state = info->commandReportId;
    hotplugInfo.arrived = arrived;
    Published(hotplugInfo);
    return 0;
}

void OnTouchPoints(_DeviceInfo device, const _TouchPointData* points, int slotCount, int,
                   const void* userData)
{
    // Only the first frame is kept. Later ones just raise the count, so they cannot overwrite the
    // fields while the main thread checks them, and the state stays that of the first contact.
    if (CountOf(touchPoints) == 0) {
        touchPoints.vendorId = device.vendorId;
        touchPoints.slotCount = slotCount;
        touchPoints.x = points[0].x;
        touchPoints.y = points[0].y;
        touchPoints.state = points[0].state;
        touchPoints.userData = userData;
    }
    Published(touchPoints);
}

void OnMultiTouch(const _PointData* points, int count, const void* userData)
{
    // Keeps the first call only, for the same reason as OnTouchPoints.
    if (CountOf(multiTouch) == 0) {
        multiTouch.slotCount = count;
        multiTouch.x = points[0].x;
        multiTouch.y = points[0].y;
        multiTouch.userData = userData;
    }
    Published(multiTouch);
}

bool AwaitCount(const Seen& seen, int count)
{
    // Gives up after about 5 seconds, counted in sleeps of 10 ms and not by a clock. The count is
    // read again after the loop, so a callback during the last sleep still counts.
    for (int waited = 0; waited < 5000 && CountOf(seen) < count; waited += 10) {
        Sleep(10);
    }
    return CountOf(seen) >= count;
}

// The protected members, reached as a derived class reaches them.
class FormatSetter : public Kelvara {
public:
    // The two overloads differ only by the slot argument, so each wrapper binds to a different
    // exported name.
    bool SetBoth(_DeviceInfo record, int format)
    {
        return SetTouchFormat(record, format, kTimeout);
    }
    bool SetSlot(_DeviceInfo record, int slot, int format)
    {
        return SetTouchFormat(record, slot, format, kTimeout);
    }
};

void CheckSettings(Kelvara& kelvara, _DeviceInfo record)
{
    // The order matters: the first call puts the controller in multi-touch, then slot 2 alone is
    // changed, and slot 1 must still read multi-touch. This shows that the slot argument reaches
    // the library.
    CHECK(kelvara.SetMultiTouchMode(record, 0));
    CHECK(kelvara.GetTouchFormat(record, kTimeout) == KELVARA_FORMAT_MULTI_TOUCH);
    CHECK(kelvara.SetSingleTouchMode(record, KELVARA_SLOT_2, kTimeout));
    CHECK(kelvara.GetTouchFormat(record, KELVARA_SLOT_2, kTimeout) == KELVARA_FORMAT_SINGLE_TOUCH);
    CHECK(kelvara.GetTouchFormat(record, KELVARA_SLOT_1, kTimeout) == KELVARA_FORMAT_MULTI_TOUCH);
    CHECK(kelvara.EnableTouch(record, 0));

    // Off and then on, each read back, so a getter stuck at one value fails one of the two checks.
    CHECK(kelvara.SetAllEnable(record, false, kTimeout));
    CHECK(!kelvara.GetAllEnable(record, kTimeout));
    CHECK(kelvara.SetAllEnable(record, true, kTimeout));
    CHECK(kelvara.GetAllEnable(record, kTimeout));
    // Two different bytes, so a value cut to one byte or with its bytes swapped would not read
    // back as 0x2345.
    CHECK(kelvara.SetRightClickTime(record, 0x2345, kTimeout));
    CHECK(kelvara.GetRightClickTime(record, kTimeout) == 0x2345);
    CHECK(kelvara.SetRightClickRange(record, 0x21, kTimeout));
    CHECK(kelvara.GetRightClickRange(record, kTimeout) == 0x21);
    CHECK(kelvara.DisableRightClick(record, kTimeout));
    CHECK(!kelvara.GetRightClickEnable(record, kTimeout));
    CHECK(kelvara.EnableWheel(record, kTimeout));
    CHECK(kelvara.GetWheelEnable(record, kTimeout));
    CHECK(kelvara.SetWheelSensitivity(record, 9, kTimeout));
    CHECK(kelvara.GetWheelSensitivity(record, kTimeout) == 9);
    CHECK(kelvara.DisableDrag(record, kTimeout));
    CHECK(!kelvara.GetDragEnable(record, kTimeout));
}

void CheckIdentity(Kelvara& kelvara, _DeviceInfo record)
{
    CHECK(kelvara.GetMaxPointNumber(record) == SIM_MAX_POINTS);
    int x = 0;
    int y = 0;
    CHECK(kelvara.GetLedTotal(record, x, y, kTimeout));
    CHECK(x == SIM_X_LEDS && y == SIM_Y_LEDS);
    CHECK(kelvara.GetYLedTotal(record, kTimeout) == SIM_Y_LEDS);

    char model[64] = {};
    CHECK(kelvara.GetProductModel(record, model, sizeof model, kTimeout) ==
          Length(SIM_PRODUCT_MODEL));
    // One byte more than the length, so the terminating zero is compared too; the returned length
    // leaves it out.
    CHECK(SameBytes(model, SIM_PRODUCT_MODEL, Length(SIM_PRODUCT_MODEL) + 1));
    const unsigned char uniqueId[] = SIM_UNIQUE_ID;
    unsigned char bytes[16] = {};
    CHECK(kelvara.GetUniqueID(record, bytes, sizeof bytes, kTimeout) == sizeof uniqueId);
    CHECK(SameBytes(bytes, uniqueId, sizeof uniqueId));

    unsigned char key[] = {0x0B, 0x1C, 0x2D, 0x3E, 0x4F};
    unsigned char keyRead[16] = {};
    CHECK(kelvara.SetUserKeyInMemory(record, key, sizeof key, kTimeout));
    // More bytes than the five stored may come back, so only the first five are compared.
    CHECK(kelvara.GetUserKey(record, keyRead, sizeof keyRead, kTimeout) >= int(sizeof key));
    CHECK(SameBytes(keyRead, key, sizeof key));

    // A raw report: 0xFC is the command report id that OnHotplugInfo also receives. The reply
    // repeats the first two bytes and returns the third with its top bit set, 0x01 as 0x81.
    unsigned char request[KELVARA_REPORT_SIZE] = {0xFC, 0xA3, 0x01};
    unsigned char reply[KELVARA_REPORT_SIZE] = {};
    CHECK(kelvara.SendData(record, request, sizeof request, reply, sizeof reply, kTimeout));
    CHECK(reply[0] == 0xFC && reply[1] == 0xA3 && reply[2] == 0x81);
}

void CheckTests(_DeviceInfo record)
{
    KelvaraTest tests;
    _TestDataParam total{};
    CHECK(tests.GetTestTotal(record, &total, kTimeout));
    CHECK(total.valueCount == 4 && total.values[2] == SIM_X_LEDS && total.values[3] == SIM_Y_LEDS);

    unsigned char chunk[16] = {};
    CHECK(tests.GetTestSignalData(record, chunk, SIM_SIGNAL_SELECTOR, 4u, 10, kTimeout) == 10);
    // Only the ends of the ten bytes are checked: 0x14 + 9 = 0x1D, as in a run that rises by one
    // per byte.
    CHECK(chunk[0] == 0x14 && chunk[9] == 0x1D);
    // Older firmware than the long form needs: refused before sending.
    CHECK(tests.GetTestSignalData(record, chunk, 10, 0, SIM_SIGNAL_SELECTOR, 0, 10, kTimeout) == 0);

    const unsigned char edges[] = SIM_EDGE_READINGS;
    _EdgeADCData edge{};
    CHECK(tests.GetEdgeADC(record, &edge, kTimeout));
    CHECK(SameBytes(edge.adc, edges, sizeof edges));

    _TestValue first{};
    first.testType = TEST_TYPE_0;
    first.flag = true;
    _TestValue third = first;
    // The two requests differ in the test type alone, so different results show that the enum
    // inside the record was read.
    third.testType = TEST_TYPE_2;
    CHECK(tests.GetTestValue(record, &first, kTimeout));
    CHECK(tests.GetTestValue(record, &third, kTimeout));
    CHECK(first.value0 != 0 && third.value0 != 0 && first.value0 != third.value0);
    _AllTestValue both{};
    CHECK(tests.GetAllTestValue(record, &both, TEST_TYPE_2, kTimeout));
    // Asking for TEST_TYPE_2 must put the same reading in `first` as the single request for that
    // type gave.
    CHECK(both.first.value0 == third.value0);

    CHECK(tests.SetAGCValue(record, 0x5A, true, false, TEST_TYPE_2, 0x1234, kTimeout));
    unsigned char gain[SIM_GAIN_BYTES] = {};
    SimLastGain(gain);
    // Each argument has its own place in what the controller received: true is 1, false is 0,
    // TEST_TYPE_2 is 2, 0x1234 goes low byte first as 0x34 0x12, and 0x5A, passed first, comes
    // last. Two swapped arguments would change these bytes.
    const unsigned char sent[SIM_GAIN_BYTES] = {1, 0, 2, 0x34, 0x12, 0x5A};
    CHECK(SameBytes(gain, sent, SIM_GAIN_BYTES));

    CHECK(tests.SetTonEnable(record, true, kTimeout));
    CHECK(tests.GetTonEnable(record, kTimeout));
    CHECK(tests.SetTonEnable(record, false, kTimeout));
    CHECK(!tests.GetTonEnable(record, kTimeout));
}

// MSVC's constructors and assignments hand `this` back in EAX (RAX); a
// caller may use it instead of its own pointer. Called through the export
// table by name, as a program that loads the DLL itself would.
template <typename Object>
void CheckReturnsThis(void* dll, const char* construct, const char* copy, const char* assign)
{
    using Construct = Object*(THISCALL*)(Object*);
    using Copy = Object*(THISCALL*)(Object*, const Object*);
    auto* constructFn = reinterpret_cast<Construct>(GetProcAddress(dll, construct));
    auto* copyFn = reinterpret_cast<Copy>(GetProcAddress(dll, copy));
    auto* assignFn = reinterpret_cast<Copy>(GetProcAddress(dll, assign));
    CHECK(constructFn != nullptr && copyFn != nullptr && assignFn != nullptr);
    // A name that is not exported gives null; the check above has reported it, and calling it
    // would crash.
    if (constructFn == nullptr || copyFn == nullptr || assignFn == nullptr) {
        return;
    }
    // Never destroyed: destroying a Kelvara stops the library.
    alignas(8) static unsigned char storage[2][8];
    // Each object has eight bytes of raw storage, so Object must fit in eight bytes and need no
    // stricter alignment.
    auto* a = reinterpret_cast<Object*>(storage[0]);
    auto* b = reinterpret_cast<Object*>(storage[1]);
    // `a` has to be constructed first, since the next two calls copy from it and assign to it.
    CHECK(constructFn(a) == a);
    CHECK(copyFn(b, a) == b);
    CHECK(assignFn(a, b) == a);
}

void CheckSpecialMembers(Kelvara& kelvara)
{
    // The import library has already loaded the DLL, so this only looks it up. It takes no
    // reference, and nothing has to be freed.
    void* dll = GetModuleHandleA("KelvaraDll.dll");
    CHECK(dll != nullptr);
    CheckReturnsThis<Kelvara>(
        dll, MSVC_NAME("??0Kelvara@@QAE@XZ", "??0Kelvara@@QEAA@XZ"),
        MSVC_NAME("??0Kelvara@@QAE@ABV0@@Z", "??0Kelvara@@QEAA@AEBV0@@Z"),
        MSVC_NAME("??4Kelvara@@QAEAAV0@ABV0@@Z", "??4Kelvara@@QEAAAEAV0@AEBV0@@Z"));
    CheckReturnsThis<KelvaraTest>(
        dll, MSVC_NAME("??0KelvaraTest@@QAE@XZ", "??0KelvaraTest@@QEAA@XZ"),
        MSVC_NAME("??0KelvaraTest@@QAE@ABV0@@Z", "??0KelvaraTest@@QEAA@AEBV0@@Z"),
        MSVC_NAME("??4KelvaraTest@@QAEAAV0@ABV0@@Z", "??4KelvaraTest@@QEAAAEAV0@AEBV0@@Z"));
    // The same members again, this time bound by the compiler through the import library. The copy
    // must see the one controller that `kelvara` started with.
    Kelvara other(kelvara);
    CHECK(&(other = kelvara) == &other);
    CHECK(other.GetTouchDeviceCount() == 1);
    // Leaving here destroys `other`, which stops the library.
}

void CheckTouch(_DeviceInfo record)
{
    CHECK(SimTap(1200, 800) == 1);
    // One tap is awaited as two callbacks on each route. The recorders kept the first, which is
    // why the state below is down.
    CHECK(AwaitCount(touchPoints, 2) && AwaitCount(multiTouch, 2));
    CHECK(touchPoints.vendorId == record.vendorId && touchPoints.slotCount == SIM_MAX_POINTS);
    CHECK(touchPoints.x == 1200 && touchPoints.y == 800);
    CHECK(touchPoints.state == KELVARA_STATE_DOWN && touchPoints.userData == &userToken);
    CHECK(multiTouch.slotCount == SIM_MAX_POINTS && multiTouch.x == 1200 && multiTouch.y == 800);
    CHECK(multiTouch.userData == &userToken);
}

int Run()
{
    // The controller has to exist before InitTouch, so that the library finds it at start.
    CHECK(SimStartController() == 1);
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    {
        // The inner block makes the destructor run before the failures are returned.
        FormatSetter kelvara;
        CHECK(kelvara.GetKelvaraVersion() == KELVARA_VERSION);
        CHECK(kelvara.GetTouchDeviceCount() == 0);
        // Registered before InitTouch: told of the controllers present at start.
        kelvara.RegisterHotplugDevInfo(OnHotplugRecord);
        kelvara.RegisterHotplugPath(OnHotplugPath);
        kelvara.RegisterHotplugDevInfoCb(OnHotplugInfo);
        kelvara.RegisterMultiTouchCb(OnMultiTouch);
        // The plain hot-plug callback is left null, so arrivals are seen only through the three
        // registered ones. The cast drops const for the parameter's sake; the callbacks only
        // compare the pointer.
        CHECK(kelvara.InitTouch(devices, 0, OnTouchPoints, nullptr, const_cast<int*>(&userToken)) ==
              1);
        const _DeviceInfo record = devices[0];
        // Checked without waiting: each registered callback must have run exactly once by the time
        // InitTouch returns.
        CHECK(CountOf(hotplugRecord) == 1 && hotplugRecord.arrived &&
              hotplugRecord.vendorId == record.vendorId);
        CHECK(CountOf(hotplugPath) == 1 && hotplugPath.x == Length(record.devicePath));
        CHECK(CountOf(hotplugInfo) == 1 && hotplugInfo.vendorId == record.vendorId &&
              hotplugInfo.state == 0xFC);
        CHECK(kelvara.GetTouchDeviceCount() == 1);
        _DeviceInfo copy[2] = {};
        CHECK(kelvara.GetTouchDeviceInfos(copy, 2) == 1);
        // Compares the whole record, padding included, with the one InitTouch filled in.
        CHECK(SameBytes(&copy[0], &record, sizeof record));

        CheckSettings(kelvara, record);
        CHECK(kelvara.SetBoth(record, KELVARA_FORMAT_MULTI_TOUCH));
        // Changes slot 2 after both were set, so the reads below must differ by slot.
        CHECK(kelvara.SetSlot(record, KELVARA_SLOT_2, KELVARA_FORMAT_TOUCH_ON));
        CHECK(kelvara.GetTouchFormat(record, KELVARA_SLOT_2, kTimeout) == KELVARA_FORMAT_TOUCH_ON);
        CHECK(kelvara.GetTouchFormat(record, KELVARA_SLOT_1, kTimeout) ==
              KELVARA_FORMAT_MULTI_TOUCH);
        CheckIdentity(kelvara, record);
        CheckTests(record);
        CheckTouch(record);
        // Has to follow CheckTouch, which needs the library's callbacks still running.
        CheckSpecialMembers(kelvara);
        // A destructor stopped the library: a touch now reaches no callback.
        const int frames = CountOf(touchPoints);
        CHECK(SimTap(300, 300) == 1);
        // Nothing can be awaited when no callback is expected, so a stray one gets 300 ms to show
        // up in the count.
        Sleep(300);
        CHECK(CountOf(touchPoints) == frames);
        // Stopping ends the callbacks, but the controller must still be counted.
        CHECK(kelvara.GetTouchDeviceCount() == 1);
    }
    return failures;
}

} // namespace

// The program's entry point in place of main. No runtime start-up code runs before it, so the
// globals above must be constant-initialised.
extern "C" int CallerEntry()
{
    const int failed = Run();
    Print(failed == 0 ? "msvc caller: every check held\n" : "msvc caller: FAILED\n");
    // Ends the process with any library threads still in it and does not return; without a
    // runtime, nothing else would turn the result into an exit code.
    ExitProcess(failed == 0 ? 0 : 1);
    return failed;
}
