/* The public header compiles as C11 and gives C the same record layout. */
#include <kelvara/kelvara.h>

#include <stddef.h>
#include <stdio.h>

/* Checked while compiling, so a changed size or offset stops the build before a C caller could
   misread a record. */
_Static_assert(sizeof(_DeviceInfo) == 2356, "record size");
_Static_assert(offsetof(_DeviceInfo, serialNumber) == 277, "serialNumber");
_Static_assert(offsetof(_DeviceInfo, devicePath) == 533, "devicePath");
_Static_assert(offsetof(_DeviceInfo, touchScreenPath) == 2093, "touchScreenPath");
_Static_assert(sizeof(_TouchDevInfo) == 2952, "touch dev info");
_Static_assert(offsetof(_TouchDevInfo, commandReportId) == 1888, "report id");
_Static_assert(sizeof(_TouchData) == 2424, "touch data");
_Static_assert(sizeof(_TouchPointData) == 32, "touch point");
_Static_assert(sizeof(_PointData) == 28, "point");
_Static_assert(sizeof(_TouchDevData) == 72, "dev data");
_Static_assert(sizeof(_TestValue) == 80, "test value");
/* Six _TestValue records of 80 bytes: three test types, each read with the flag set and clear. */
_Static_assert(sizeof(_TotalTestValue) == 480, "total test value");

/* Calling the library from C also shows that its function links under a C name. */
int main(void)
{
    /* The version needs no initialisation. */
    if (GetKelvaraVersion() != 0x03000601u) {
        fprintf(stderr, "unexpected version %08x\n", GetKelvaraVersion());
        return 1;
    }
    return 0;
}
