/* The control channel between the virtual controller bus (a kernel driver)
 * and the program that hosts the controllers' firmware. Fixed layouts
 * without pointers, so that a 32-bit program drives the 64-bit driver.
 * Shared by the driver (C) and the host (C++). */
#ifndef KELVARA_VC_CONTROL_H
#define KELVARA_VC_CONTROL_H

/* {6f1d3a52-4c0e-4b8e-9a77-0c51e2f0c1a5}: the bus's control interface. */
#define VC_CONTROL_GUID_INIT                                                                       \
    {                                                                                              \
        0x6f1d3a52, 0x4c0e, 0x4b8e, { 0x9a, 0x77, 0x0c, 0x51, 0xe2, 0xf0, 0xc1, 0xa5 }             \
    }

#define VC_MAX_CONTROLLERS 8
#define VC_MAX_COLLECTIONS 8
/* Each collection of a controller is one device on the bus: channel
 * controller * VC_MAX_COLLECTIONS + collection. */
#define VC_MAX_CHANNELS (VC_MAX_CONTROLLERS * VC_MAX_COLLECTIONS)
#define VC_MAX_SERIAL 32 /* of the serial number, in the instance id */
#define VC_MAX_DESCRIPTOR 1024
#define VC_MAX_REPORT 256
#define VC_MAX_STRING 64 /* UTF-16 code units, NUL included */
#define VC_QUEUE_DEPTH 64

/* FILE_DEVICE_UNKNOWN (0x22), METHOD_BUFFERED (0), FILE_ANY_ACCESS (0). */
#define VC_IOCTL(function) ((0x22u << 16) | ((function) << 2))
/* in: vc_plug. Shows one collection of a controller on the bus. */
#define VC_IOCTL_PLUG VC_IOCTL(0x900u)
/* in: vc_id (a channel). Takes it off the bus; its pending reads end. */
#define VC_IOCTL_UNPLUG VC_IOCTL(0x901u)
/* in: vc_report. One input report from the firmware to the system. */
#define VC_IOCTL_INPUT VC_IOCTL(0x902u)
/* in: vc_id, out: vc_report. Waits for the next report the system wrote. */
#define VC_IOCTL_NEXT_OUTPUT VC_IOCTL(0x903u)

typedef struct vc_id {
    unsigned int id; /* the channel, 0 .. VC_MAX_CHANNELS - 1 */
} vc_id;

/* The system names the collection's device
 *   KELVARA\VID_vvvv&PID_pppp&MI_00&COLnn\<version>&<serial>&0&<collection>
 * so that the collections of one controller share everything but their
 * number, as on a USB bus. The serial's characters other than letters,
 * digits, '-' and '_' become '_'. */
typedef struct vc_plug {
    unsigned int id; /* the channel */
    unsigned short vendor_id;
    unsigned short product_id;
    unsigned short version;
    unsigned short descriptor_length;
    unsigned short manufacturer[VC_MAX_STRING];
    unsigned short product[VC_MAX_STRING];
    unsigned short serial[VC_MAX_STRING];
    unsigned char descriptor[VC_MAX_DESCRIPTOR];
} vc_plug;

typedef struct vc_report {
    unsigned int id;
    unsigned int length;
    unsigned char data[VC_MAX_REPORT];
} vc_report;

#endif
