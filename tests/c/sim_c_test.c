/* The simulator's C functions from a program compiled as C: a virtual
 * controller found by the flat layer, its taps and drags delivered, a
 * recording played with its answers, controllers unplugged, failures
 * explained. */
#include <kelvara/kelvara.h>
#include <kelvara/kelvara_sim.h>

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

/* Counts a failure and carries on. Many conditions are calls that drive the simulator, so the
   macro must evaluate its argument exactly once. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: %s (last error: %s)\n", __FILE__, __LINE__, #cond,             \
                    kelvara_sim_last_error());                                                     \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Written on the library's threads, read on the main one. */
static atomic_int frames;
static atomic_int removals;

/* Counts calls, not contacts, so the expected totals below are frames. */
static void OnTouch(_DeviceInfo device, const _TouchPointData* points, int slots, int contacts,
                    const void* user)
{
    (void)device;
    (void)points;
    (void)slots;
    (void)contacts;
    (void)user;
    atomic_fetch_add(&frames, 1);
}

static void OnHotplug(_DeviceInfo device, bool arrived, const void* user)
{
    (void)device;
    (void)user;
    /* Arrivals are left out; the final count of 2 stands for the two unplugged controllers. */
    if (!arrived)
        atomic_fetch_add(&removals, 1);
}

int main(int argc, char** argv)
{
    kelvara_sim_controller* first;
    kelvara_sim_controller* replayed;
    _DeviceInfo devices[KELVARA_MAX_DEVICES];
    char model[64] = "";
    /* Exit code 2 tells a wrong call apart from a failed check, which gives 1. */
    if (argc != 2) {
        fprintf(stderr, "usage: %s RECORDING\n", argv[0]);
        return 2;
    }

    /* Before the install, adding a controller must fail with a message that names the call to make
       first. */
    CHECK(kelvara_sim_add_controller(NULL) == NULL);
    CHECK(strstr(kelvara_sim_last_error(), "kelvara_sim_install") != NULL);
    CHECK(kelvara_sim_install() == 1);
    /* Installing again before the library starts also reports success. */
    CHECK(kelvara_sim_install() == 1);
    first = kelvara_sim_add_controller("C-0001");
    CHECK(first != NULL);

    /* The simulator is installed and the controller plugged by now, so the count can be checked
       without waiting first. */
    InitTouch(devices, KELVARA_MAX_DEVICES, OnTouch, OnHotplug, NULL);
    CHECK(GetTouchDeviceCount() == 1);
    CHECK(kelvara_sim_wait_arrival(first, 5000) == 1);
    CHECK(kelvara_sim_tap(first, 0, 1200, 800) == 1);
    CHECK(kelvara_sim_drag(first, 1, 100, 100, 900, 700, 5) == 1);
    /* Nine reports are the tap's 2 and the drag's 7. Waiting for the reading and then the delivery
       keeps the frame count from being taken too early. */
    CHECK(kelvara_sim_wait_reports_read(first, 9, 5000) == 1);
    CHECK(kelvara_sim_wait_delivered(first, 5000) == 1);
    CHECK(atomic_load(&frames) == 9); /* tap: 2 frames; drag: down, 5 moves, up */
    /* Contact 32 is the first one past the accepted range. */
    CHECK(kelvara_sim_tap(first, 32, 0, 0) == 0);
    CHECK(strstr(kelvara_sim_last_error(), "0..31") != NULL);

    CHECK(kelvara_sim_add_recording("/nonexistent.rec", 0) == NULL);
    CHECK(strstr(kelvara_sim_last_error(), "cannot open") != NULL);
    replayed = kelvara_sim_add_recording(argv[1], 0);
    CHECK(replayed != NULL);
    CHECK(kelvara_sim_wait_arrival(replayed, 5000) == 1);
    CHECK(GetTouchDeviceCount() == 2);
    /* Cleared before playing, or the 9 earlier frames would be added to the recording's 16. */
    atomic_store(&frames, 0);
    CHECK(kelvara_sim_play_recording(replayed) == 1);
    CHECK(kelvara_sim_wait_played(replayed, 5000) == 1);
    CHECK(atomic_load(&frames) == 16);
    /* This controller was added without a recording, so there is nothing to play. */
    CHECK(kelvara_sim_play_recording(first) == 0);

    kelvara_sim_unplug(first);
    kelvara_sim_unplug(replayed);
    /* Both waits need their handles, so they come before the frees. */
    CHECK(kelvara_sim_wait_removal(first, 5000) == 1);
    CHECK(kelvara_sim_wait_removal(replayed, 5000) == 1);
    kelvara_sim_free(replayed);
    kelvara_sim_free(first);
    /* Freeing a null handle is allowed. */
    kelvara_sim_free(NULL);
    /* The record outlives its controller; a command sent with it now gives the empty result. */
    CHECK(GetProductModel(devices[0], model, (int)sizeof model, 10) == 0);
    ExitTouch(); /* the hot-plug thread has ended: its removals were reported */
    CHECK(atomic_load(&removals) == 2);
    if (failures == 0)
        printf("sim_c_test: passed\n");
    return failures == 0 ? 0 : 1;
}
