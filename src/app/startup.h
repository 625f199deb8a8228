// The program's start around the window: the command line's answers, the hand-over of files to
// a copy that already runs, and listening for later copies. main() and the test driver share it.
#pragma once

#include <optional>

#include "app/commandline.h"
#include "platform/handover.h"

class TMainForm;

// The name copies of the program hand files over under (made per user by the platform side).
extern const QString HandOverName;

// Before the application object (no display needed): answers --help, --version and mistakes,
// and hands the files of the command line to a running copy. Returns the exit code when the
// program ends here; otherwise CommandLine holds what the window is to open.
std::optional<int> StartBeforeWindow(int &argc, char **argv, TCommandLine &CommandLine,
                                     THandOverResult &HandOver);

// With the application object: listens for later copies (Server) and lists the command line's
// paths in Form. Returns an exit code when the files went to a copy that started meanwhile.
std::optional<int> StartWindow(TMainForm &Form, THandOverServer &Server, const TCommandLine &CommandLine,
                               THandOverResult HandOver);
