/* A C program built against the installed simulator library: a virtual
 * controller found by the installed library, its tap delivered. */
#include <kelvara/kelvara.h>
#include <kelvara/kelvara_sim.h>

#include <stdio.h>

int main(void)
{
    _DeviceInfo devices[KELVARA_MAX_DEVICES];
    kelvara_sim_controller* controller;
    int ok;
    if (kelvara_sim_install() != 1 || (controller = kelvara_sim_add_controller(NULL)) == NULL) {
        fprintf(stderr, "consumer_sim_c: %s\n", kelvara_sim_last_error());
        return 1;
    }
    InitTouch(devices, KELVARA_MAX_DEVICES, NULL, NULL, NULL);
    ok = GetTouchDeviceCount() == 1 && kelvara_sim_wait_arrival(controller, 5000) == 1 &&
         kelvara_sim_tap(controller, 0, 100, 200) == 1 &&
         kelvara_sim_wait_delivered(controller, 5000) == 1;
    kelvara_sim_free(controller);
    ExitTouch();
    if (!ok)
        fprintf(stderr, "consumer_sim_c: %s\n", kelvara_sim_last_error());
    return ok ? 0 : 1;
}
