#pragma once
// The whole start-up of the program: the command line and stored files become Shared, the shell's
// facilities and the program's handlers are registered, the application context is built, and
// the event loop runs until "Quit".

namespace vexo {

// The process's exit status: 0 after "Quit" or after handing a second start to the running
// instance; a failure status when start-up stops.
int run_app(int argc, char** argv);

}  // namespace vexo
