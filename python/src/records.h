// Python's forms of the records that have no C++ class of their own.
#pragma once

#include "bindings.h"
#include "event_hub.h"

#include <kelvara/kelvara.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::python {

struct ArrivalEvent {
    _DeviceInfo device;
};
struct RemovalEvent {
    _DeviceInfo device;
};
struct FrameEvent {
    _DeviceInfo device;
    std::vector<_TouchPointData> contacts;
    int contactCount;
    int slotCount;
};
struct RawEvent {
    _DeviceInfo device;
    std::string data;
};

// _TestDataParam with only the entries the controller filled.
struct TestParameters {
    std::uint32_t valueCount = 0;
    std::int32_t replyDataLength = 0;
    std::vector<std::uint32_t> values;
};

TestParameters ToTestParameters(const _TestDataParam& param);

// The Python object of one queued event.
py::object ToPython(Event&& event);

} // namespace kelvara::python
