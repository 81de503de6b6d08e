/* A C program built with pkg-config against an installed Kelvara. */
#include <kelvara/kelvara.h>

int main(void) { return GetKelvaraVersion() == KELVARA_VERSION ? 0 : 1; }
