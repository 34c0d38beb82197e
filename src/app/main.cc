/*
 * Forwards argc and argv to vexo::run_app and returns its status.
 */
#include "app/run_app.h"

int main(int argc, char** argv) { return vexo::run_app(argc, argv); }
