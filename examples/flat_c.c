/* Lists the controllers and their touch format through the flat C layer. */
#include <kelvara/kelvara.h>

#include <stdio.h>

/* Returns string literals, so the caller frees nothing; any value without a case, an error code
   included, becomes "unknown". */
static const char* FormatName(int format)
{
    switch (format) {
    case KELVARA_FORMAT_SINGLE_TOUCH:
        return "single touch";
    case KELVARA_FORMAT_MULTI_TOUCH:
        return "multi-touch";
    case KELVARA_FORMAT_TOUCH_OFF:
        return "touch off";
    case KELVARA_FORMAT_TOUCH_ON:
        return "touch on";
    default:
        return "unknown";
    }
}

int main(void)
{
    _DeviceInfo devices[KELVARA_MAX_DEVICES];
    unsigned version = GetKelvaraVersion();
    int found;
    int i;

    /* Shifts bind tighter than the masks, so each byte is moved down first: 0x01020304 prints as
       1.2.3.4. */
    printf("Kelvara %u.%u.%u.%u\n", version >> 24, version >> 16 & 0xFF, version >> 8 & 0xFF,
           version & 0xFF);
    found = InitTouch(devices, 0, NULL, NULL, NULL);
    printf("%d controller(s)\n", found);
    /* A zero or negative count skips the loop, leaving the array unread. */
    for (i = 0; i < found; ++i) {
        char model[64];
        int format = GetTouchFormat(devices[i], 200);
        /* On a 0 return the buffer may be unset, so it is made an empty string before printf reads
           it. */
        if (GetProductModel(devices[i], model, (int)sizeof model, 200) == 0)
            model[0] = '\0';
        printf("%d: %04x:%04x %s, model \"%s\", %d contacts, format 0x%02x (%s)\n",
               devices[i].deviceIndex, devices[i].vendorId, devices[i].productId,
               devices[i].product, model, GetMaxPointNumber(devices[i]), format,
               FormatName(format));
    }
    ExitTouch();
    return 0;
}
