/*
 * Hands the process arguments to frontRun and exits with its status.
 */
#include "runner/frontrun.h"

int main(int argc, char** argv) { return vornelith::runner::frontRun(argc, argv); }
