/* Ends the kernel lane's virtual machine: qemu's isa-debug-exit device at
 * port 0xf4 ends qemu with status (value << 1) | 1. Usage: kernel_lane_exit N */
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>

int main(int argc, char** argv)
{
    const int value = argc > 1 ? atoi(argv[1]) : 0;
    if (ioperm(0xf4, 4, 1) != 0) {
        perror("ioperm");
        return 1;
    }
    outl((unsigned)value, 0xf4);
    return 1; /* only reached outside the lane's machine */
}
