// The batch's progress on the program's taskbar button (Windows) or launcher (Linux docks and
// task managers that follow the Unity launcher entry: KDE Plasma, GNOME's docks).
#pragma once

class QWidget;

// Shows Fraction (0 to 1) of the work as done on the button of Window's top-level window. A
// negative Fraction says that work goes on but how much is left is not known.
void ShowTaskbarProgress(QWidget *Window, double Fraction);
// Returns the button to normal.
void ClearTaskbarProgress(QWidget *Window);
