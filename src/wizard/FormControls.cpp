// The form's controls: their names, kinds, pages, fixed captions and the
// handlers the buttons and fields are born with.
#include "wizard/FormORVSetup.h"

namespace orv {

// The order below is the form's component order; the settings file writes
// its keys in this order.
void TfrmORVSetup::CreateControls() {
    using K = ControlKind;
    // Add keeps each control in storage_ and returns a raw pointer to it, which stays good as more
    // controls are added because each object has its own allocation. Find returns the first name
    // that matches ignoring case, so a repeated name would hide the later control.
    PageControl = Add("PageControl", K::PageControl, -1);

    // Sheet names count from one but page indexes from zero: Sheet1 is page 0. Each control
    // repeats the index of the page that holds it.
    welcomePage = Add("Sheet1", K::Page, 0);
    welcomeImage_ = Add("Image1", K::Image, 0);
    // Must be set before FormCreate runs, which copies this picture to the final page's image.
    welcomeImage_->picture = "welcome";
    Add("Label1", K::Label, 0, "ВАС ВІТАЄ МАЙСТЕР ВСТАНОВЛЕННЯ");
    welcomeText = Add("Label2", K::Label, 0);
    welcomeText->wordWrap = true;
    Add("Label3", K::Label, 0, "Бажано закрити інші застосунки  перед тим, як продовжити роботу майстра встановлення ");
    Add("Label4", K::Label, 0,
        "Для продовження натистніь кнопку  «Далі» або «Відмінаі» щоб  завершити роботу майстра встановлення");

    choicePage = Add("Sheet2", K::Page, 1);
    choiceHeaderImage_ = Add("Image2", K::Image, 1);
    choiceHeaderImage_->picture = "header";
    Add("Label5", K::Label, 1, "Вибір варіанту роботи майстра встановлення");
    Add("PageImage2", K::Image, 1)->picture = "page2";
    Add("Label23", K::Label, 1, "Оберіть один з варіантів роботи майстра і натисніть конпку «Далі».");
    // The three captions stay empty until InitWizard composes them and reuses them as the titles
    // of the matching pages.
    RadioInstall = Add("RadioInstall", K::RadioButton, 1);
    RadioUpdate = Add("RadioUpdate", K::RadioButton, 1);
    RadioUninstall = Add("RadioUninstall", K::RadioButton, 1);
    for (Control* r : {RadioInstall, RadioUpdate, RadioUninstall}) r->group = "Task";
    // InitWizard writes one footer text to the labels in this list; a footer label not added to it
    // would stay blank.
    footerLabels_.push_back(Add("Label15", K::Label, 1));

    folderPage = Add("Sheet3", K::Page, 2);
    // FormCreate gives the images in this list the choice page's header picture.
    sharedHeaderImages_.push_back(Add("Image3", K::Image, 2));
    installTitle = Add("Label6", K::Label, 2);
    Add("PageImage3", K::Image, 2)->picture = "page3";
    appFolderLabel = Add("Label14", K::Label, 2);
    PathEdit = Add("PathEdit", K::TextEdit, 2);
    BrowseButton = Add("BrowseButton", K::Button, 2, "Огляд ...");
    dataFolderLabel = Add("Label34", K::Label, 2);
    DataPathEdit = Add("DataPathEdit", K::TextEdit, 2);
    DataBrowseButton = Add("DataBrowseButton", K::Button, 2, "Огляд ...");
    Add("Label20", K::Label, 2, "Якщо Ви бажаєте обрати іншу теку, натисніть кнопку «Огляд».");
    cbMakeLinksOnDesktop =
        Add("cbMakeLinksOnDesktop", K::CheckBox, 2, "Створити ярлик для застосунку на робочому столі");
    cbAllUsers = Add("cbAllUsers", K::CheckBox, 2, "Для всіх користувачів");
    spaceNeededLabel = Add("Label21", K::Label, 2);
    spaceNeededLabel->wordWrap = true;
    freeSpaceLabel = Add("Label22", K::Label, 2);
    footerLabels_.push_back(Add("Label16", K::Label, 2));

    updatePage = Add("Sheet4", K::Page, 3);
    sharedHeaderImages_.push_back(Add("Image4", K::Image, 3));
    updateTitle = Add("Label7", K::Label, 3);
    Add("PageImage4", K::Image, 3)->picture = "page4";
    rbUpdateFromFile = Add("rbUpdateFromFile", K::RadioButton, 3);
    UpdateEdit = Add("UpdateEdit", K::TextEdit, 3);
    UpdateButton = Add("UpdateButton", K::Button, 3, "Огляд ...");
    Add("Label28", K::Label, 3, "Якщо Ви бажаєте використати їнший файл, натиснїть «Огляд».");
    rbUpdateFromInet = Add("rbUpdateFromInet", K::RadioButton, 3, "Застосунок буде оновлено через Інтернет:");
    // A group of its own, apart from "Task": SetRadio walks the controls of all pages, so a shared
    // name would make choosing the update source clear the chosen task.
    rbUpdateFromFile->group = rbUpdateFromInet->group = "UpdateWay";
    cbUseProxy = Add("cbUseProxy", K::CheckBox, 3, "Використовувати проксі-сервер");
    Add("lblProxyAddr", K::Label, 3, "Адреса серверу");
    edProxyAddr = Add("edProxyAddr", K::MaskEdit, 3);
    Add("lblProxyPort", K::Label, 3, "Порт серверу");
    edProxyPort = Add("edProxyPort", K::MaskEdit, 3);
    // The mask admits digits only but sets no upper limit: 99999999999 matches, yet overflows the
    // 32-bit number in PageProxy, which then takes the port as 0.
    edProxyPort->mask = "\\d+";
    Add("cxLabel1", K::Label, 3, "Користувач");
    edUserName = Add("edUserName", K::MaskEdit, 3);
    Add("cxLabel2", K::Label, 3, "Пароль");
    edUserPassword = Add("edUserPassword", K::MaskEdit, 3);
    // Only the echo is hidden; the caption holds the real text, which PageProxy hands on.
    edUserPassword->password = true;
    cbKeepAlive = Add("cbKeepAlive", K::CheckBox, 3, "Утримувати підключення при затримках");
    cbSaveUpdPack = Add("cbSaveUpdPack", K::CheckBox, 3, "Зберігати пакети оновлення у файл");
    footerLabels_.push_back(Add("Label17", K::Label, 3));

    uninstallPage = Add("Sheet5", K::Page, 4);
    Add("Image5", K::Image, 4);
    uninstallTitle = Add("Label24", K::Label, 4);
    Add("PageImage5", K::Image, 4)->picture = "page5";
    Add("Label25", K::Label, 4);

    confirmPage = Add("Sheet6", K::Page, 5);
    sharedHeaderImages_.push_back(Add("Image6", K::Image, 5));
    Add("Label8", K::Label, 5, "Підтвердження перед початком виконання завдання");
    Add("PageImage6", K::Image, 5)->picture = "page6";
    AcceptMemo = Add("AcceptMemo", K::Memo, 5);
    AcceptMemo->readOnly = true;
    footerLabels_.push_back(Add("Label18", K::Label, 5));

    progressPage = Add("Sheet7", K::Page, 6);
    sharedHeaderImages_.push_back(Add("Image7", K::Image, 6));
    Add("Label9", K::Label, 6, "Хід виконання завдання");
    Add("PageImage7", K::Image, 6)->picture = "page7";
    protocolTitle = Add("Label26", K::Label, 6);
    ProtocolMemo = Add("ProtocolMemo", K::Memo, 6);
    ProtocolMemo->readOnly = true;
    ProgressLabel = Add("ProgressLabel", K::Label, 6);
    ProgressLabel->visible = false;
    SetupProgress = Add("SetupProgress", K::ProgressBar, 6);
    SetupProgress->visible = false;
    ProgressBytes = Add("ProgressBytes", K::Label, 6);
    ProgressBytes->visible = false;
    footerLabels_.push_back(Add("Label19", K::Label, 6));

    finalPage = Add("Sheet8", K::Page, 7);
    finalImage_ = Add("Image8", K::Image, 7);
    Add("Label10", K::Label, 7, "ЗАВЕРШЕННЯ РОБОТИ МАЙСТРА ВСТАНОВЛЕННЯ");
    verdictLabel = Add("Label11", K::Label, 7);
    verdictLabel->wordWrap = true;
    Add("Label12", K::Label, 7, "Для завершення роботи натисніть кнопку «Вихід»");
    footerLabels_.push_back(Add("Label13", K::Label, 7));

    // Page -1 puts the three buttons on the form itself, so they belong to no single page.
    PriorButton = Add("PriorButton", K::Button, -1, "< Назад");
    PriorButton->visible = false;
    NextButton = Add("NextButton", K::Button, -1, "Далі >");
    // OfferExit passes this mark to CancelButton at the end, clearing it here so that two buttons
    // never hold it together.
    NextButton->isDefault = true;
    CancelButton = Add("CancelButton", K::Button, -1, "Відміна");

    // Every handler is live from the start. The start fills the fields by
    // writing their values directly, which calls no handler, and the user
    // cannot reach a field before its page is shown.
    NextButton->onChange = [this] { NextButtonClick(); };
    PriorButton->onChange = [this] { PriorButtonClick(); };
    CancelButton->onChange = [this] { CancelButtonClick(); };
    // Both browse buttons share one handler, which tells them apart by the sender's address; a
    // sender other than BrowseButton means the database folder.
    BrowseButton->onChange = [this] { BrowseButtonClick(*BrowseButton); };
    DataBrowseButton->onChange = [this] { BrowseButtonClick(*DataBrowseButton); };
    UpdateButton->onChange = [this] { UpdateButtonClick(); };
    for (Control* c : {rbUpdateFromFile, rbUpdateFromInet, cbUseProxy}) c->onChange = [this] { UpdateFromClick(); };
    // Validation comes before the change handler: an empty folder, or one that cannot be created,
    // is replaced by the previous text, so the state receives only the accepted value.
    PathEdit->onValidate = [this](std::string& v) { DestinationDirValidate(*PathEdit, v); };
    DataPathEdit->onValidate = [this](std::string& v) { DestinationDirValidate(*DataPathEdit, v); };
    UpdateEdit->onValidate = [this](std::string& v) { UpdateEditPropertiesValidate(v); };
    // This handler also resets the backup folder to "Backup" below the new application folder.
    // InitWizard writes the caption directly, so a backup folder read from the installation
    // survives the start.
    PathEdit->onChange = [this] { DestinationDirChange(*PathEdit); };
    DataPathEdit->onChange = [this] { DestinationDirChange(*DataPathEdit); };
    UpdateEdit->onChange = [this] { UpdateEditChange(); };
    // Moving the folders goes through SetText and thus through the PathEdit handler above, which
    // puts the backups below the application folder; only afterwards does this handler move them
    // to the shared variable data, where that differs.
    cbAllUsers->onChange = [this] { cbAllUsersPropertiesChange(); };
}

}  // namespace orv
