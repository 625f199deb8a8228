#include <QScopeGuard>

#include <memory>

#include "engine/tool/toolpath.h"
#include "engine/tool/toolversion.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"
#include "ui/progress/progressform.h"

namespace {
const QString ConversionFinished = QStringLiteral("The conversion is finished.");
const QString SomeFilesNotConverted = QStringLiteral("Some files were not converted.");
} // namespace

void TMainForm::btnConvertClick()
{
    RunGuarded([this] {
        // A tool too old for the program's options would fail every file, one row at a time: it
        // is named once instead, and the list stays as it was.
        const QString Tool = FindConverterTool(AppPath);
        const QString TooOld = ToolTooOldMessage(Tool, ConverterToolVersion(Tool));
        if (!TooOld.isEmpty()) {
            ShowApplicationError(TooOld);
            return;
        }
        bool Cancelled = false;
        bool AllConverted = false;
        {
            // Files handed in by another copy of the program meanwhile wait for the end of the batch.
            m_batchRunning = true;
            const auto EndBatch = qScopeGuard([this] { m_batchRunning = false; });
            const std::unique_ptr<TProgressForm> Form = std::make_unique<TProgressForm>(this);
            ProgressForm = Form.get();
            const auto ForgetForm = qScopeGuard([] { ProgressForm = nullptr; });
            Form->exec(); // the batch runs inside; returns when the window has closed
            Cancelled = Form->Cancel;
            AllConverted = FileCount() == 0;
        }
        OpenPathsHeldDuringBatch();
        if (Cancelled)
            return;
        if (AllConverted)
            ShowInformation(ConversionFinished);
        else
            ShowInformation(ConversionFinished + u' ' + SomeFilesNotConverted);
    });
}
