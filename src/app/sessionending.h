// The program's answer to the end of the desktop session: Cancel, then quit.
#pragma once

class QObject;

// From now until Owner goes, logout, shutdown and SIGTERM, SIGINT or SIGHUP end the program as
// a click on Cancel followed by closing the window would: the batch under way, if any, stops its
// tool and removes that tool's unfinished output, and once the batch has ended the application
// quits (which also closes any message box left open). Nothing is opened in the shell from then
// on: a first run's web page would open on a desktop that is going away.
void QuitWhenTheSessionEnds(QObject *Owner);
