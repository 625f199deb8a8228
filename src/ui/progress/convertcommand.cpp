// The click on "Convert to MP4": the batch in its progress window, then the closing message.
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
    // One click, one batch: a click that reaches the window while a batch is under way (queued
    // before the progress window came up) does nothing.
    if (m_batchUnderWay)
        return;
    m_batchUnderWay = true;
    const auto BatchOver = qScopeGuard([this] { m_batchUnderWay = false; });
    RunGuarded([this] {
        // A tool too old for the program's options would fail every file, one row at a time: it
        // is named once instead, and the list stays as it was. Nothing is waited for here: the
        // release was learnt before the click, and one not known yet is asked again now (an
        // unknown one too), for the batch's first file to wait for in the progress window.
        const QString Tool = FindConverterTool(AppPath);
        LearnToolVersion(Tool);
        const QString TooOld = ToolTooOldMessage(Tool, KnownToolVersion(Tool).value_or(TToolVersion{}));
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
