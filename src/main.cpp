/*
 * Hands the command line to the library's run() and exits with status 0 when that returns.
 */
#include "lib/run.h"

int main(int argc, char** argv) { calvenmark_tessivane_lib::run(argc, argv); }
