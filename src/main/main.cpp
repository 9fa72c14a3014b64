/*
 * Hands the process's arguments to run(), whose result becomes the exit status.
 */
#include "main/run.h"

int main(int argc, char** argv) { return vornelith::run(argc, argv); }
