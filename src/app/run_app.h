#pragma once
// The whole start-up of the program: the command line and stored files become Shared, the shell's
// facilities and the program's handlers are registered, the application context is built, and
// the event loop runs until "Quit".

namespace vexo {

// Ends the process once the shell is up: with 0 after "Quit" or after handing a second start to
// the running instance, with a failure status when start-up stops. Returns only when start-up
// stops before that (the application context could not be built), with a failure status.
int run_app(int argc, char** argv);

}  // namespace vexo
