/*
 * Passes the command line to parlax3d_main, whose result becomes the exit status.
 */
#include "PARLAX3D.h"

int main(int argc, char **argv) { return parlax3d_main(argc, argv); }
