/* The flat layer called from C against the shared library, with no
 * controller attached: the results before InitTouch, while initialised and
 * after ExitTouch. */
#include <kelvara/kelvara.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, #cond, stage);                 \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static const char* stage = "";

/* What every command returns while no library is running: its empty value. */
static void CheckEmptyResults(void)
{
    _DeviceInfo record;
    unsigned char bytes[16] = {0};
    char model[16] = "unchanged";
    int x = 7;
    int y = 9;
    memset(&record, 0, sizeof record);

    CHECK(GetTouchDeviceCount() == 0);
    CHECK(GetTouchDeviceInfos(&record, 1) == 0);
    CHECK(GetMaxPointNumber(record) == 0);
    CHECK(!EnableTouch(record, 5));
    CHECK(!SetMouseMode(record, 5));
    CHECK(!EnableRawData(record, 10));
    CHECK(GetRightClickTime(record, 10) == 0);
    CHECK(GetTouchFormat(record, 10) == 0);
    CHECK(!GetLedTotal(record, &x, &y, 10));
    CHECK(x == 7 && y == 9);
    CHECK(GetProductModel(record, model, (int)sizeof model, 10) == 0);
    CHECK(strcmp(model, "unchanged") == 0);
    CHECK(GetUniqueID(record, bytes, (int)sizeof bytes, 10) == 0);
    CHECK(!SendData(record, bytes, (int)sizeof bytes, bytes, (int)sizeof bytes, 10));
}

int main(void)
{
    _DeviceInfo devices[KELVARA_MAX_DEVICES];
    _DeviceInfo record;
    int x = 7;
    int y = 9;
    memset(&record, 0, sizeof record);

    stage = "before InitTouch";
    CHECK(GetKelvaraVersion() == KELVARA_VERSION);
    CheckEmptyResults();

    stage = "initialised";
    CHECK(InitTouch(devices, 0, NULL, NULL, NULL) == 0);
    CHECK(GetTouchDeviceCount() == 0);
    /* The library runs; the record names no held controller, which is not
     * the same as not running: the point count falls back to its default. */
    CHECK(GetMaxPointNumber(record) == 32);
    CHECK(!EnableTouch(record, 5));
    CHECK(!SetSingleTouchMode(record, 5));
    CHECK(!GetLedTotal(record, &x, &y, 0));
    CHECK(x == 7 && y == 9);
    CHECK(GetKelvaraVersion() == KELVARA_VERSION);

    ExitTouch();
    stage = "after ExitTouch";
    CheckEmptyResults();
    CHECK(GetKelvaraVersion() == KELVARA_VERSION);
    ExitTouch();

    return failures == 0 ? 0 : 1;
}
