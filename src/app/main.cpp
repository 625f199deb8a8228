#include <QApplication>

#include "platform/namedlock.h"
#include "ui/main/appconstants.h"
#include "ui/main/imagelist.h"
#include "ui/main/mainform.h"

int main(int argc, char *argv[])
{
    AcquireNamedLock(MutexName);

    QApplication Application(argc, argv); // the program takes no arguments of its own
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setOrganizationName(OrganisationName);
    QApplication::setApplicationVersion(ApplicationVersion);
    QApplication::setWindowIcon(ProgramIcon());
    QApplication::setDesktopFileName(QStringLiteral("example.dunmarrow.Kestrova"));

    TMainForm Form;
    Form.show();
    return QApplication::exec();
}
