#pragma once
// The wizard's window: renders the toolkit-free form model with Qt widgets,
// forwards the user's actions to the model's handlers and gives the model
// its message boxes, dialogs and message loop (orv::Ui).
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/Layout.h"
#include "wizard/Control.h"
#include "wizard/Ui.h"

class QPlainTextEdit;
class QSocketNotifier;
class QStackedWidget;

namespace orv {

class TfrmORVSetup;
namespace platform {
class WindowEndpoint;
}

class WizardWindow : public QWidget, public Ui {
public:
    WizardWindow();
    ~WizardWindow() override;

    // Builds a widget for every control of the form. Call once, before Start.
    void Attach(TfrmORVSetup& form);
    // Shows the window, lets the form start up and listens as the window
    // "TfrmORVSetup" for other processes.
    void Start();

    // Brings every widget in line with the model.
    void SyncAll();
    // Runs a user action on the model: errors that escape it are shown, and
    // the widgets follow the model afterwards.
    void Dispatch(const std::function<void()>& action);

    // Ui.
    MsgResult MessageBox(const MessageBoxSpec& box) override;
    std::optional<std::string> SelectFolder(const std::string& caption, const std::string& initial) override;
    std::optional<std::string> OpenFile(const std::string& filter, const std::string& initial) override;
    void ProcessMessages() override;
    std::chrono::milliseconds UpdateInterval() const override;
    void Post(std::function<void()> fn) override;
    void Close() override;
    MemoMetrics Metrics(const Control& memo) override;
    void ScrollMemo(const Control& memo, int lines) override;
    void SleepMs(int ms) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Bound {
        Control* control = nullptr;
        QWidget* widget = nullptr;
        Shown shown;
        std::vector<std::string> lines;  // of a memo
        bool fresh = true;               // nothing shown yet: everything is applied
    };

    QWidget* CreateWidget(Control& c);
    void OrderTabs();
    void Connect(Bound& b);
    void Sync(Bound& b);
    Bound* Find(const Control& c);
    void CommitEdit(Bound& b);
    void Clicked(Bound& b, bool checked);
    void OnWindowMessage();

    TfrmORVSetup* form_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* buttonPanel_ = nullptr;
    std::vector<QWidget*> sheets_;
    std::vector<std::unique_ptr<Bound>> bound_;
    std::string caption_;
    std::unique_ptr<platform::WindowEndpoint> endpoint_;
    QSocketNotifier* notifier_ = nullptr;
    bool closing_ = false;
};

// The file dialog's filters for a filter text of the form
// "Description|pattern|Description|pattern".
QStringList NameFilters(const std::string& filter);

}  // namespace orv
