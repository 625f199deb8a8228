#include "platform/childprocess.h"

#include <QProcess>

#include <windows.h>

void PrepareChildProcess(QProcess &Process)
{
    Process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *Arguments) {
        Arguments->flags |= CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS;
    });
}
