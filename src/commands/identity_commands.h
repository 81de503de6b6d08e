// Commands that read what a controller is (points, model, LED totals,
// unique identifier), manage the user key it stores, restart it or
// re-initialise its signal, and pass an application's packet through.
#pragma once

#include <kelvara/kelvara.h>

namespace kelvara {

class TouchManager;

// The longest key the controller keeps.
inline constexpr int kUserKeyCapacity = 56;

int GetMaxPointNumber(TouchManager& manager, const _DeviceInfo& record);

// The model text with a terminator; 0 and nothing copied when text and
// terminator do not fit in `size`.
int GetProductModel(TouchManager& manager, const _DeviceInfo& record, char* buffer, int size,
                    int timeout);

int GetXLedTotal(TouchManager& manager, const _DeviceInfo& record, int timeout);
int GetYLedTotal(TouchManager& manager, const _DeviceInfo& record, int timeout);
// On failure xTotal and yTotal keep their values.
bool GetLedTotal(TouchManager& manager, const _DeviceInfo& record, int& xTotal, int& yTotal,
                 int timeout);

// At most `size` of the bytes the controller reports, no terminator; the
// result is the number copied.
int GetUniqueID(TouchManager& manager, const _DeviceInfo& record, unsigned char* buffer, int size,
                int timeout);
int GetUserKey(TouchManager& manager, const _DeviceInfo& record, unsigned char* buffer, int size,
               int timeout);

// The key goes into the controller's working memory; saving moves it to
// its storage, reloading brings the stored one back.
bool SetUserKeyInMemory(TouchManager& manager, const _DeviceInfo& record, const unsigned char* key,
                        int length, int timeout);
bool ReloadMemoryUserKeyFromStorage(TouchManager& manager, const _DeviceInfo& record, int timeout);
bool SaveMemoryUserKeyToStorage(TouchManager& manager, const _DeviceInfo& record, int timeout);

bool DeviceRestart(TouchManager& manager, const _DeviceInfo& record, int timeout);
bool SetSignalInit(TouchManager& manager, const _DeviceInfo& record, int timeout);

// The application's bytes go out unchanged; the answer is not judged.
bool SendData(TouchManager& manager, const _DeviceInfo& record, const unsigned char* request,
              int requestLength, unsigned char* reply, int replyLength, int timeout);

} // namespace kelvara
