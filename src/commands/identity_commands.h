// Commands that read what a controller is (points, model, LED totals,
// unique identifier), manage the user key it stores, restart it or
// re-initialise its signal, and pass an application's packet through.
#pragma once

#include <kelvara/kelvara.h>

namespace kelvara {

class CommandChannel;

// The longest key the controller keeps.
inline constexpr int kUserKeyCapacity = 56;

// Device information: on success `record` takes the firmware's version
// and device value; otherwise it is unchanged.
bool QueryDeviceInformation(CommandChannel& channel, _DeviceInfo& record);

// Maximum touch points, from report byte 5 of the answer; 32 when
// unanswered.
int GetMaxPointNumber(CommandChannel& channel, const _DeviceInfo& record);

// The model text with a terminator; 0 and nothing copied when text and
// terminator do not fit in `size`.
int GetProductModel(CommandChannel& channel, const _DeviceInfo& record, char* buffer, int size,
                    int timeout);

int GetXLedTotal(CommandChannel& channel, const _DeviceInfo& record, int timeout);
int GetYLedTotal(CommandChannel& channel, const _DeviceInfo& record, int timeout);
// On failure xTotal and yTotal keep their values.
bool GetLedTotal(CommandChannel& channel, const _DeviceInfo& record, int& xTotal, int& yTotal,
                 int timeout);

// At most `size` of the bytes the controller reports, no terminator; the
// result is the number copied.
int GetUniqueID(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer, int size,
                int timeout);
int GetUserKey(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer, int size,
               int timeout);

// The key goes into the controller's working memory; saving moves it to
// its storage, reloading brings the stored one back.
bool SetUserKeyInMemory(CommandChannel& channel, const _DeviceInfo& record,
                        const unsigned char* key, int length, int timeout);
bool ReloadMemoryUserKeyFromStorage(CommandChannel& channel, const _DeviceInfo& record,
                                    int timeout);
bool SaveMemoryUserKeyToStorage(CommandChannel& channel, const _DeviceInfo& record, int timeout);

bool DeviceRestart(CommandChannel& channel, const _DeviceInfo& record, int timeout);
bool SetSignalInit(CommandChannel& channel, const _DeviceInfo& record, int timeout);

// The application's bytes go out unchanged; the answer is not judged.
bool SendData(CommandChannel& channel, const _DeviceInfo& record, const unsigned char* request,
              int requestLength, unsigned char* reply, int replyLength, int timeout);

} // namespace kelvara
