/*
 * Builds the main window, connects its controls to their handlers and keeps the count of uses
 * between sessions. Construction first makes the controls at fixed places with partly provisional
 * captions, then completes the captions, reads the settings and schedules the query for the
 * converter tool's version. The connections and the event filter call the handlers through
 * RunGuarded, so an error that escapes one ends in the error box. Destruction saves the settings
 * first and then cuts the controls off from the handlers. RegistryKey and AppPath are set during
 * construction; saving and converting depend on them later.
 */
#include "ui/main/mainform.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QTreeWidget>

#include "engine/tool/toolpath.h"
#include "engine/tool/toolversion.h"
#include "platform/paths.h"
#include "platform/settingsstore.h"
#include "platform/shell.h"
#include "platform/userfolders.h"
#include "ui/main/appconstants.h"
#include "ui/main/imagelist.h"
#include "ui/main/messages.h"

// The form made last, or null. The constructor sets it and the destructor clears it.
TMainForm *MainForm = nullptr;

namespace {

// A push button whose icon sits at its left edge, the caption centred in the space beside it.
class TIconButton final : public QPushButton
{
public:
    TIconButton(const QString &Text, const QIcon &Icon, QWidget *Parent)
        : QPushButton(Text, Parent)
    {
        setIcon(Icon);
        setIconSize(QSize(16, 16));
    }

protected:
    // Paints in three steps, because the style would centre icon and caption together as one
    // block: the bare button from the style, then the icon at the left, then the caption in what
    // remains. The caption is taken out of the option before the style draws, or it would appear
    // twice.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter Painter(this);
        QStyleOptionButton Option;
        initStyleOption(&Option);
        const QString Caption = Option.text;
        Option.text.clear();
        Option.icon = QIcon();
        Painter.drawControl(QStyle::CE_PushButton, Option);

        const QRect Contents = rect();
        const QSize Size = iconSize();
        // In a button 25 high, a 16 pixel icon starts at (25 - 16) / 2 = 4 from the top and 5 from
        // the left.
        const QRect IconRect(IconMargin, (Contents.height() - Size.height()) / 2, Size.width(),
                             Size.height());
        // The style no longer draws the icon, so the greyed look of a disabled button has to be
        // chosen here.
        const QIcon::Mode Mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        icon().paint(&Painter, IconRect, Qt::AlignCenter, Mode);

        // QRect::right() is the last column inside the rectangle: 5 + 16 - 1 = 20, so the
        // caption's space begins at 21. In a button 90 wide it is centred in the remaining 69
        // pixels.
        const QRect TextRect = Contents.adjusted(IconRect.right() + 1, 0, 0, 0);
        Painter.drawItemText(TextRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                             isEnabled(), Caption, QPalette::ButtonText);
    }

private:
    static constexpr int IconMargin = 5;
};

// Connects a signal to a handler so that an error escaping the handler reaches the error box.
template <typename Sender, typename Signal>
void connectGuarded(Sender *Source, Signal Sig, TMainForm *Form, void (TMainForm::*Handler)())
{
    // Form is also the context object, so Qt drops the connection with Form's QObject part. That
    // part goes after the child controls have been deleted, which is why the destructor
    // disconnects them itself.
    QObject::connect(Source, Sig, Form, [Form, Handler] { RunGuarded([Form, Handler] { (Form->*Handler)(); }); });
}

} // namespace

TMainForm::TMainForm(QWidget *Parent)
    : QWidget(Parent)
{
    MainForm = this;
    // The controls must exist before FormCreate, which reads the captions given here and extends
    // them.
    CreateControls();
    FormCreate();
}

TMainForm::~TMainForm()
{
    // Saving comes first, while the form is still whole.
    FormDestroy();
    // The controls outlive this part of the window by a moment; their last signals (a list
    // dropping its selection while it goes) must not reach handlers of a window that is gone.
    const QList<QObject *> Children = findChildren<QObject *>();
    for (QObject *Child : Children)
        QObject::disconnect(Child, nullptr, this, nullptr);
    // The filter reads the controls and calls handlers, so it is taken off for the same reason as
    // the connections.
    lstFilesToConvert->removeEventFilter(this);
    lstFilesToConvert->viewport()->removeEventFilter(this);
    lblAddFiles->removeEventFilter(this);
    // If another form has been made since, the pointer is that form's and stays.
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::CreateControls()
{
    setObjectName(QStringLiteral("MainForm"));
    // Holds only until FormCreate sets the real title.
    setWindowTitle(QStringLiteral("MainForm"));
    // With CustomizeWindowHint the title bar gets just the parts named here, so there is no
    // maximize button. That suits the fixed size and the absolute positions of the controls below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(442, 353);
    setWindowIcon(ProgramIcon());
    setAcceptDrops(true);

    QFont Font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Set before the controls are made, so that adjustSize measures the label in the font it will
    // be shown in.
    Font.setPointSize(8);
    setFont(Font);

    // The leading space is wanted: FormCreate puts the source format in front, giving "WebM files
    // to convert:".
    lblFilesToConvert = new QLabel(QStringLiteral(" files to convert:"), this);
    lblFilesToConvert->setTextFormat(Qt::PlainText);
    lblFilesToConvert->move(8, 8);
    lblFilesToConvert->adjustSize();

    btnAddFiles = new TIconButton(QStringLiteral("Add..."), ImageListIcon(iiAdd), this);
    btnAddFiles->setGeometry(343, 27, 90, 25);

    btnRemove = new TIconButton(QStringLiteral("Remove"), ImageListIcon(iiRemove), this);
    btnRemove->setGeometry(343, 58, 90, 25);
    btnRemove->setEnabled(false);

    // Its caption comes from FormCreate.
    btnWebSite = new QPushButton(this);
    btnWebSite->setGeometry(343, 97, 90, 25);

    btnAbout = new QPushButton(QStringLiteral("About"), this);
    btnAbout->setGeometry(343, 128, 90, 25);

    gbOutputFolder = new QGroupBox(QStringLiteral("Output folder"), this);
    gbOutputFolder->setGeometry(8, 250, 425, 61);

    // The two radio buttons exclude each other because they share the group box as parent. This
    // one is checked before the toggled signal is connected, so rbOutputFolderClick does not run
    // at start; the edit and the browse button are therefore put into the matching disabled state
    // by hand below.
    rbSameFolder = new QRadioButton(QStringLiteral("Same"), gbOutputFolder);
    rbSameFolder->setGeometry(12, 24, 56, 17);
    rbSameFolder->setChecked(true);

    rbOtherFolder = new QRadioButton(QStringLiteral("Other:"), gbOutputFolder);
    rbOtherFolder->setGeometry(71, 24, 55, 17);

    edOutputFolder = new QLineEdit(gbOutputFolder);
    edOutputFolder->setGeometry(132, 22, 254, 21);
    edOutputFolder->setEnabled(false);
    edOutputFolder->setAcceptDrops(false); // files dropped anywhere on the window go to the list
    {
        // Disabled at start, so it shows the button face instead of the window colour.
        QPalette Palette = edOutputFolder->palette();
        Palette.setColor(QPalette::Base, QApplication::palette(edOutputFolder).color(QPalette::Active, QPalette::Button));
        edOutputFolder->setPalette(Palette);
    }

    btnBrowse = new QPushButton(QStringLiteral("..."), gbOutputFolder);
    btnBrowse->setGeometry(392, 22, 18, 21);
    btnBrowse->setEnabled(false);

    // The trailing space is wanted too: FormCreate appends the target format, giving "Convert to
    // MP4".
    btnConvert = new TIconButton(QStringLiteral("Convert to "), ImageListIcon(iiConvert), this);
    btnConvert->setGeometry(321, 317, 112, 25);
    btnConvert->setEnabled(false);

    lstFilesToConvert = new QTreeWidget(this);
    lstFilesToConvert->setGeometry(8, 27, 329, 217);
    lstFilesToConvert->setColumnCount(2);
    lstFilesToConvert->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Location")});
    lstFilesToConvert->header()->setStretchLastSection(false);
    lstFilesToConvert->header()->setSectionsMovable(false);
    lstFilesToConvert->setColumnWidth(0, 170);
    lstFilesToConvert->setColumnWidth(1, 140);
    lstFilesToConvert->setHeaderHidden(false);
    lstFilesToConvert->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstFilesToConvert->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstFilesToConvert->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The handlers address rows by index, and rows stay in the order in which they were added.
    lstFilesToConvert->setSortingEnabled(false);
    // The rows have no children, so the tree is made to look and act as a plain list. Uniform
    // heights let the view measure one row instead of each, which counts with thousands of files.
    lstFilesToConvert->setRootIsDecorated(false);
    lstFilesToConvert->setItemsExpandable(false);
    lstFilesToConvert->setUniformRowHeights(true);
    lstFilesToConvert->setIconSize(QSize(16, 16));
    // The list then draws no menu of its own but emits customContextMenuRequested, which is
    // connected below.
    lstFilesToConvert->setContextMenuPolicy(Qt::CustomContextMenu);
    {
        // Keep the selection as visible when the list loses the focus as while it has it.
        QPalette Palette = lstFilesToConvert->palette();
        Palette.setColor(QPalette::Inactive, QPalette::Highlight,
                         Palette.color(QPalette::Active, QPalette::Highlight));
        Palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         Palette.color(QPalette::Active, QPalette::HighlightedText));
        lstFilesToConvert->setPalette(Palette);
    }

    // The hint lies over the middle of the list, so it is the list's sibling, stacked above it.
    lblAddFiles = new QLabel(QStringLiteral("Please add the files you want to convert"), this);
    lblAddFiles->setTextFormat(Qt::PlainText);
    // Sixteen pixels in from both sides of the list, which spans 8 to 337: the label runs from 24
    // to 24 + 297 = 321.
    lblAddFiles->setGeometry(24, 130, 297, 23);
    lblAddFiles->setAlignment(Qt::AlignCenter);
    // A label is transparent by default; filled with the Base colour it blends into the empty
    // list.
    lblAddFiles->setAutoFillBackground(true);
    lblAddFiles->setBackgroundRole(QPalette::Base);
    lblAddFiles->setFocusPolicy(Qt::NoFocus);
    lblAddFiles->raise();

    PopupMenu = new QMenu(this);
    mniPlay = PopupMenu->addAction(QStringLiteral("Play"));
    mniOpenFolder = PopupMenu->addAction(QStringLiteral("Open Containing Folder"));
    mniSeparator = PopupMenu->addSeparator();
    mniRemove = PopupMenu->addAction(QStringLiteral("Remove"));
    PopupMenu->setDefaultAction(mniPlay);
    // Nothing is selected yet. From here on lstFilesToConvertSelectItem keeps these actions and
    // the Remove button in step with the selection.
    mniPlay->setEnabled(false);
    mniOpenFolder->setEnabled(false);
    mniRemove->setEnabled(false);

    // Object names match the members, for accessibility tools and tests.
    const std::initializer_list<std::pair<QObject *, const char *>> Names = {
        {lblFilesToConvert, "lblFilesToConvert"}, {lstFilesToConvert, "lstFilesToConvert"},
        {lblAddFiles, "lblAddFiles"},             {btnAddFiles, "btnAddFiles"},
        {btnRemove, "btnRemove"},                 {btnWebSite, "btnWebSite"},
        {btnAbout, "btnAbout"},                   {gbOutputFolder, "gbOutputFolder"},
        {rbSameFolder, "rbSameFolder"},           {rbOtherFolder, "rbOtherFolder"},
        {edOutputFolder, "edOutputFolder"},       {btnBrowse, "btnBrowse"},
        {btnConvert, "btnConvert"},               {PopupMenu, "PopupMenu"},
        {mniPlay, "mniPlay"},                     {mniOpenFolder, "mniOpenFolder"},
        {mniSeparator, "mniSeparator"},           {mniRemove, "mniRemove"}};
    for (const auto &[Object, Name] : Names)
        Object->setObjectName(QLatin1String(Name));

    // Each call puts its second widget right after its first, so the calls must follow the chain
    // from front to back. A new control has to be linked in between its two neighbours.
    setTabOrder(btnAddFiles, btnRemove);
    setTabOrder(btnRemove, btnWebSite);
    setTabOrder(btnWebSite, btnAbout);
    setTabOrder(btnAbout, rbSameFolder);
    setTabOrder(rbSameFolder, rbOtherFolder);
    setTabOrder(rbOtherFolder, edOutputFolder);
    setTabOrder(edOutputFolder, btnBrowse);
    setTabOrder(btnBrowse, btnConvert);
    setTabOrder(btnConvert, lstFilesToConvert);

    // Key presses and double-clicks reach the handlers through the event filter.
    lstFilesToConvert->installEventFilter(this);
    // Keys go to the list itself but mouse events go to its viewport, so both are watched. The
    // label covers part of the list and takes the double-clicks made on it.
    lstFilesToConvert->viewport()->installEventFilter(this);
    lblAddFiles->installEventFilter(this);

    connect(lstFilesToConvert, &QWidget::customContextMenuRequested, this, [this](const QPoint &Pos) {
        // For a scrolling view the position counts from the viewport, not from the list's outer
        // corner, so it is mapped through the viewport. Otherwise the menu would open off by the
        // height of the header.
        PopupMenu->popup(lstFilesToConvert->viewport()->mapToGlobal(Pos));
    });
    connectGuarded(lstFilesToConvert, &QTreeWidget::itemSelectionChanged, this,
                   &TMainForm::lstFilesToConvertSelectItem);
    connectGuarded(btnAddFiles, &QPushButton::clicked, this, &TMainForm::btnAddFilesClick);
    connectGuarded(btnRemove, &QPushButton::clicked, this, &TMainForm::btnRemoveClick);
    connectGuarded(btnWebSite, &QPushButton::clicked, this, &TMainForm::btnWebSiteClick);
    connectGuarded(btnAbout, &QPushButton::clicked, this, &TMainForm::btnAboutClick);
    connectGuarded(btnBrowse, &QPushButton::clicked, this, &TMainForm::btnBrowseClick);
    connectGuarded(btnConvert, &QPushButton::clicked, this, &TMainForm::btnConvertClick);
    for (QRadioButton *Button : {rbSameFolder, rbOtherFolder}) {
        // Only a button that becomes checked runs the handler; clicking the checked one does not.
        connect(Button, &QRadioButton::toggled, this, [this](bool Checked) {
            // Switching over toggles both buttons, one off and one on; this test makes the handler
            // run once per switch.
            if (Checked)
                RunGuarded([this] { rbOutputFolderClick(); });
        });
    }
    connectGuarded(mniPlay, &QAction::triggered, this, &TMainForm::mniPlayClick);
    connectGuarded(mniOpenFolder, &QAction::triggered, this, &TMainForm::mniOpenFolderClick);
    // The menu shares the button's handler, so both ways of removing do the same.
    connectGuarded(mniRemove, &QAction::triggered, this, &TMainForm::btnRemoveClick);

    // Centred on the screen when first shown.
    if (const QScreen *Screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out taskbars and docks and need not begin at zero, hence the
        // added x and y. In an area of 1920 by 1040 at the origin, the window goes to (1920 - 442)
        // / 2 = 739 and (1040 - 353) / 2 = 343.
        const QRect Area = Screen->availableGeometry();
        move(Area.x() + (Area.width() - width()) / 2, Area.y() + (Area.height() - height()) / 2);
    }
}

void TMainForm::FormCreate()
{
    const QString Title = ApplicationTitle;
    lblFilesToConvert->setText(SourceFormatName + lblFilesToConvert->text());
    // The label was sized for the shorter text and would cut off the longer one.
    lblFilesToConvert->adjustSize();
    setWindowTitle(Title);
    // Must be set before LoadSettings, which reads under this key; SaveSettings writes under the
    // same one.
    RegistryKey = QStringLiteral("Software\\") + OrganisationName + u'\\' + Title;
    LoadSettings();
    AppPath = WithTrailingSeparator(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    btnWebSite->setText(WebSiteCaption);
    // With "MP4" the test gets ".MP4", which is not in the audio list, so the videos folder is
    // proposed; "MP3" would lead to the music folder. The edit stays empty when that folder does
    // not exist.
    edOutputFolder->setText(GetSpecialFolderPath(IsAudioExtension(u'.' + TargetFormatName)
                                                     ? TSpecialFolder::Music
                                                     : TSpecialFolder::Videos));
    btnConvert->setText(btnConvert->text() + TargetFormatName);
    // The tool's release is learnt off the window's thread while the user collects files, so the
    // click on Convert starts the batch at once. Asked from the event loop, once the program's
    // folder is settled.
    QTimer::singleShot(0, this, [this] { LearnToolVersion(FindConverterTool(AppPath)); });
}

void TMainForm::FormDestroy()
{
    // A store that cannot be written shows the error and skips the first-run page.
    RunGuarded([this] {
        SaveSettings();
        // With no count stored, LoadSettings makes 0 + 1 = 1, so the page opens at the end of the
        // first session. It comes after saving because an error thrown there leaves this block at
        // once.
        if (UseCount == 1)
            ShellOpen(SiteAddress);
    });
}

// Counts the present session in memory only; the store learns of it when FormDestroy saves, so a
// session that is killed is not counted. The addition is unsigned because signed overflow is
// undefined: 2147483647 is followed by -2147483648.
void TMainForm::LoadSettings()
{
    const TSettingsStore Store(RegistryKey);
    const qint32 Stored = Store.ReadInteger(UseCountValueName, 0);
    // The count wraps around in 32 bits.
    UseCount = static_cast<qint32>(static_cast<quint32>(Stored) + 1u);
}

void TMainForm::SaveSettings()
{
    TSettingsStore Store(RegistryKey);
    Store.WriteInteger(UseCountValueName, UseCount);
}

// Sees the events of the three watched widgets before they do. Returning true withholds the event
// from the widget, false lets it through. The handlers run guarded because an exception must not
// pass through Qt's event delivery.
bool TMainForm::eventFilter(QObject *Watched, QEvent *Event)
{
    // The handler has finished by the time the list gets the key, so after Delete the list finds
    // the rows already gone.
    if (Watched == lstFilesToConvert && Event->type() == QEvent::KeyPress) {
        const int Key = static_cast<QKeyEvent *>(Event)->key();
        RunGuarded([this, Key] { lstFilesToConvertKeyDown(Key); });
        return false; // the list handles the key as well
    }
    if ((Watched == lstFilesToConvert->viewport() || Watched == lblAddFiles)
        && Event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent *>(Event)->button() == Qt::LeftButton) {
        RunGuarded([this] { lstFilesToConvertDblClick(); });
        // A double-click on the label ends here, as otherwise it would travel on to the window.
        // One on the viewport goes on to the list, which does its own handling of it.
        return Watched == lblAddFiles;
    }
    return QWidget::eventFilter(Watched, Event);
}

// For callers that need only success or failure; the reason is dropped.
bool TMainForm::ConvertFile(const QString &Source, const QString &Destination, TProgressProc ProgressProc)
{
    QString FailureReason;
    return ConvertFile(Source, Destination, ProgressProc, FailureReason);
}

bool TMainForm::ConvertFile(const QString &Source, const QString &Destination, TProgressProc ProgressProc,
                            QString &FailureReason)
{
    // The tool is looked up again for each file, so the result does not depend on the version
    // query started in FormCreate. AppPath must be set by then.
    return ConvertSource(FindConverterTool(AppPath), Source, Destination, ProgressProc, FailureReason);
}
