// The flat layer: the plain exported functions over the one Kelvara object
// that InitTouch creates and ExitTouch destroys. Outside that span every
// function returns its empty value and does nothing.
//
// Out-parameters arrive as pointers here whatever the caller's language, and
// each one is checked before anything is sent.
#define KELVARA_INT_REF int*
#include "api/library_state.h"
#include "commands/identity_commands.h"
#include "commands/settings_commands.h"
#include "protocol/transaction.h"

#include <utility>

using kelvara::facadeManager;
using kelvara::flatFacade;
using kelvara::kShortCommandTimeout;

namespace {

// The manager pointer is dereferenced without a null test, so call this only from inside a
// WithFacade callback. A non-null flatFacade means that a Kelvara constructor has finished, and
// that constructor stores facadeManager.
kelvara::CommandChannel& Channel()
{
    // The acquire load pairs with the release store in the Kelvara constructor, so the manager is
    // seen fully built before its channel is used.
    return facadeManager.load(std::memory_order_acquire)->Commands();
}

// Runs `call` on the flat facade, or returns the empty value of its result
// (false, 0, nothing) when the flat layer is not initialised.
template <typename Call> auto WithFacade(Call call)
{
    using Result = decltype(call(std::declval<Kelvara&>()));
    // A single load serves both the test and the call. Reading the atomic a second time could
    // yield null if ExitTouch exchanged the pointer in between.
    Kelvara* facade = flatFacade.load(std::memory_order_acquire);
    // Result() is also valid when Result is void, which lets the Register functions use the same
    // template as those that return a value.
    if (facade == nullptr)
        return Result();
    return call(*facade);
}

// The shared path of the four touch-format exports. The facade argument goes unnamed because it is
// only a gate: its presence proves that Channel() may be used, and the command then runs on the
// channel with the fixed short time-out.
bool SetFlatTouchFormat(const _DeviceInfo& record, int format)
{
    return WithFacade([&](Kelvara&) {
        return kelvara::SetTouchFormat(Channel(), record, format, kShortCommandTimeout);
    });
}

} // namespace

extern "C" {

// Outside the InitTouch to ExitTouch span the callback is dropped, not kept for later, so a caller
// has to register after InitTouch. The void result gives no sign of which happened.
KELVARA_API void RegisterHotplugDevInfo(HotplugDevInfoCallback callback)
{
    return WithFacade([&](Kelvara& facade) { return facade.RegisterHotplugDevInfo(callback); });
}

KELVARA_API void RegisterHotplugPath(HotplugPathCallback callback)
{
    return WithFacade([&](Kelvara& facade) { return facade.RegisterHotplugPath(callback); });
}

KELVARA_API void RegisterTouchPointData(TouchPointDataCallback callback)
{
    return WithFacade([&](Kelvara& facade) { return facade.RegisterTouchPointData(callback); });
}

KELVARA_API void RegisterTouchRawData(TouchRawDataCallback callback)
{
    return WithFacade([&](Kelvara& facade) { return facade.RegisterTouchRawData(callback); });
}

KELVARA_API void RegisterRawCmd(RawCmdCallback callback)
{
    return WithFacade([&](Kelvara& facade) { return facade.RegisterRawCmd(callback); });
}

// A result of 0 can mean no devices or no initialised layer; the caller cannot tell the two apart
// from the number.
KELVARA_API int GetTouchDeviceCount(void)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetTouchDeviceCount(); });
}

// When the layer is not initialised the result is 0 and the array is left as it was, so read only
// as many entries as the result accounts for.
KELVARA_API int GetTouchDeviceInfos(_DeviceInfo* devices, int count)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetTouchDeviceInfos(devices, count); });
}

KELVARA_API int GetMaxPointNumber(_DeviceInfo record)
{
    // The qualified name selects the command in namespace kelvara, not this export of the same
    // name. No time-out is passed, so the wait is the command's own choice.
    return WithFacade([&](Kelvara&) { return kelvara::GetMaxPointNumber(Channel(), record); });
}

// Sends the caller's bytes through SendCommand directly, the same call Exchange uses, but without
// Exchange's zeroed reply or any test of the reply header. True therefore says nothing about
// whether the controller accepted the request; the caller has to read the reply.
KELVARA_API bool SendData(_DeviceInfo record, unsigned char* request, int requestLength,
                          unsigned char* reply, int replyLength, int timeout)
{
    return WithFacade([&](Kelvara&) {
        return kelvara::SendCommand(Channel(), record, request, requestLength, reply, replyLength,
                                    timeout);
    });
}

// The touch and mode commands take a time-out they do not use.
KELVARA_API bool EnableTouch(_DeviceInfo record, int)
{
    return SetFlatTouchFormat(record, kelvara::kTouchFormatEnabled);
}

KELVARA_API bool DisableTouch(_DeviceInfo record, int)
{
    return SetFlatTouchFormat(record, kelvara::kTouchFormatDisabled);
}

// The alias below refers to this function by its plain symbol name, so it must stay extern "C" in
// this source file, and a rename here has to be repeated in the alias string.
KELVARA_API bool SetSingleTouchMode(_DeviceInfo record, int)
{
    return SetFlatTouchFormat(record, kelvara::kTouchFormatSingleTouch);
}

// Mouse mode is single-touch mode: one function exported under both names
// (on Windows kelvara.def names the alias's export too).
#if defined(__ELF__) || defined(__MINGW32__)
KELVARA_API bool SetMouseMode(_DeviceInfo record, int timeout)
    __attribute__((alias("SetSingleTouchMode")));
#else
// Used where the alias attribute is not available. The time-out is handed on only to match the
// signature, since SetSingleTouchMode ignores it.
KELVARA_API bool SetMouseMode(_DeviceInfo record, int timeout)
{
    return SetSingleTouchMode(record, timeout);
}
#endif

KELVARA_API bool SetMultiTouchMode(_DeviceInfo record, int)
{
    return SetFlatTouchFormat(record, kelvara::kTouchFormatMultiTouch);
}

// Unlike the touch and mode commands above, this one and the exports after it hand the caller's
// time-out on to the facade.
KELVARA_API bool EnableRawData(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.EnableRawData(record, timeout); });
}

KELVARA_API bool DisableRawData(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.DisableRawData(record, timeout); });
}

// False can mean that the switch is off or that the layer is not initialised, so it does not by
// itself prove the device's state. The other switch getters below share this.
KELVARA_API bool GetAllEnable(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetAllEnable(record, timeout); });
}

KELVARA_API bool DeviceRestart(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.DeviceRestart(record, timeout); });
}

KELVARA_API bool SetSignalInit(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.SetSignalInit(record, timeout); });
}

KELVARA_API bool GetRightClickEnable(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetRightClickEnable(record, timeout); });
}

// Enable and Disable are separate exports, but in the facade both write the same settings byte, 1
// here and 0 in DisableRightClick, which GetRightClickEnable reads back.
KELVARA_API bool EnableRightClick(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.EnableRightClick(record, timeout); });
}

KELVARA_API bool DisableRightClick(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.DisableRightClick(record, timeout); });
}

KELVARA_API bool GetWheelEnable(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetWheelEnable(record, timeout); });
}

KELVARA_API bool EnableWheel(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.EnableWheel(record, timeout); });
}

KELVARA_API bool DisableWheel(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.DisableWheel(record, timeout); });
}

KELVARA_API bool GetDragEnable(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetDragEnable(record, timeout); });
}

KELVARA_API bool EnableDrag(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.EnableDrag(record, timeout); });
}

KELVARA_API bool DisableDrag(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.DisableDrag(record, timeout); });
}

KELVARA_API bool ReloadMemoryUserKeyFromStorage(_DeviceInfo record, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.ReloadMemoryUserKeyFromStorage(record, timeout); });
}

KELVARA_API bool SaveMemoryUserKeyToStorage(_DeviceInfo record, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.SaveMemoryUserKeyToStorage(record, timeout); });
}

KELVARA_API bool EnableTouchWidthData(_DeviceInfo record, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.EnableTouchWidthData(record, timeout); });
}

KELVARA_API bool DisableTouchWidthData(_DeviceInfo record, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.DisableTouchWidthData(record, timeout); });
}

// The result type is int, so an uninitialised layer yields 0. That 0 comes from WithFacade and not
// from the controller.
KELVARA_API int GetTouchFormat(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetTouchFormat(record, timeout); });
}

KELVARA_API int GetXLedTotal(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetXLedTotal(record, timeout); });
}

KELVARA_API int GetYLedTotal(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetYLedTotal(record, timeout); });
}

KELVARA_API int GetWheelSensitivity(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetWheelSensitivity(record, timeout); });
}

// WithFacade deduces unsigned short from the member, so the empty value is 0 in that type and no
// narrowing happens on the way out.
KELVARA_API unsigned short GetRightClickTime(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetRightClickTime(record, timeout); });
}

KELVARA_API unsigned short GetRightClickRange(_DeviceInfo record, int timeout)
{
    return WithFacade([&](Kelvara& facade) { return facade.GetRightClickRange(record, timeout); });
}

// The whole 16-bit value is passed on, 0 to 65535, because the facade stores the time as a
// settings word. The range below is stored as a byte.
KELVARA_API bool SetRightClickTime(_DeviceInfo record, unsigned short value, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.SetRightClickTime(record, value, timeout); });
}

// Only the low byte of the value reaches the device, since the facade masks it with 0xFF: 200 is
// sent as 200, but 300 (0x12C) is sent as 0x2C, which is 44.
KELVARA_API bool SetRightClickRange(_DeviceInfo record, unsigned short value, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.SetRightClickRange(record, value, timeout); });
}

KELVARA_API bool SetAllEnable(_DeviceInfo record, bool enable, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.SetAllEnable(record, enable, timeout); });
}

// The facade keeps the low eight bits of the sensitivity, so only 0 to 255 arrive unchanged; 256
// is sent as 0.
KELVARA_API bool SetWheelSensitivity(_DeviceInfo record, int sensitivity, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.SetWheelSensitivity(record, sensitivity, timeout); });
}

KELVARA_API bool GetLedTotal(_DeviceInfo record, int* xTotal, int* yTotal, int timeout)
{
    // The facade member takes references, so both pointers must be tested before they are
    // dereferenced below. A call with either one null returns false and sends nothing, even if the
    // other is usable.
    if (xTotal == nullptr || yTotal == nullptr)
        return false;
    // The dereference sits inside the callback and so happens only when a facade exists. Otherwise
    // both totals keep their old contents, and the caller should use them only after true.
    return WithFacade(
        [&](Kelvara& facade) { return facade.GetLedTotal(record, *xTotal, *yTotal, timeout); });
}

// Buffer and size travel on unchecked to the command. Outside the initialised span the buffer is
// not written at all, so a caller must not read it as text after a result of 0.
KELVARA_API int GetProductModel(_DeviceInfo record, char* buffer, int size, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.GetProductModel(record, buffer, size, timeout); });
}

KELVARA_API int GetUniqueID(_DeviceInfo record, unsigned char* buffer, int size, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.GetUniqueID(record, buffer, size, timeout); });
}

KELVARA_API int GetUserKey(_DeviceInfo record, unsigned char* buffer, int size, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.GetUserKey(record, buffer, size, timeout); });
}

// The key pointer is not const in this signature, so a caller with a constant key needs a writable
// copy or a cast.
KELVARA_API bool SetUserKeyInMemory(_DeviceInfo record, unsigned char* key, int length, int timeout)
{
    return WithFacade(
        [&](Kelvara& facade) { return facade.SetUserKeyInMemory(record, key, length, timeout); });
}

} // extern "C"
