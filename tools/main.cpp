// kelvara: list, inspect, configure, watch and test touch controllers.
#include "cli.h"

int main(int argc, char** argv) { return kelvara::tool::RunTool(argc, argv); }
