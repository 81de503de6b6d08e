/* The HID minidriver of the virtual controllers: the HID class driver
 * sits on it, and it hands every request down to the controller's device
 * on the virtual controller bus (vc_bus.c), which answers them. */
#include <ddk/wdm.h>

typedef struct hid_minidriver_registration {
    ULONG revision;
    DRIVER_OBJECT* driver;
    UNICODE_STRING* registry_path;
    ULONG device_extension_size;
    BOOLEAN devices_are_polled;
    UCHAR reserved[3];
} hid_minidriver_registration;

typedef struct hid_device_extension {
    DEVICE_OBJECT* physical_device;
    DEVICE_OBJECT* next_device;
    void* mini_device_extension;
} hid_device_extension;

NTSTATUS NTAPI HidRegisterMinidriver(hid_minidriver_registration* registration);

/* The stack location is skipped because no completion routine is set here: the bus device reads
   the same parameters the class driver wrote. The IRP belongs to the lower driver after the call,
   so only its status is returned. */
static NTSTATUS NTAPI pass_down(DEVICE_OBJECT* device, IRP* irp)
{
    hid_device_extension* ext = device->DeviceExtension;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->next_device, irp);
}

static NTSTATUS NTAPI pass_power(DEVICE_OBJECT* device, IRP* irp)
{
    hid_device_extension* ext = device->DeviceExtension;
    /* Must come before the skip, while the current stack location is still this driver's. */
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->next_device, irp);
}

static NTSTATUS NTAPI add_device(DRIVER_OBJECT* driver, DEVICE_OBJECT* device)
{
    (void)driver;
    /* The I/O manager refuses opens on a device while this flag is set. */
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static void NTAPI driver_unload(DRIVER_OBJECT* driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry)
{
    hid_minidriver_registration registration;
    /* The table is filled before HidRegisterMinidriver, which saves these entries for its own
       calls and puts the class driver's dispatch routines in their place. */
    driver->MajorFunction[IRP_MJ_PNP] = pass_down;
    driver->MajorFunction[IRP_MJ_POWER] = pass_power;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = pass_down;
    driver->DriverExtension->AddDevice = add_device;
    driver->DriverUnload = driver_unload;
    registration.revision = 1;
    registration.driver = driver;
    registration.registry_path = registry;
    /* No private extension: the pass functions need only next_device from the class driver's part. */
    registration.device_extension_size = 0;
    registration.devices_are_polled = FALSE;
    registration.reserved[0] = registration.reserved[1] = registration.reserved[2] = 0;
    return HidRegisterMinidriver(&registration);
}
