// The Qt window over the form model: every control gets a widget in its
// place, the widgets follow the model, and the user's actions reach the
// model's handlers, also while a task runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "gui/PageWalkCases.h"
#include "wizard/FakeProcedures.h"
#include "gui/qt/MessageBox.h"
#include "gui/qt/WizardWindow.h"
#include "wizard/FormORVSetup.h"
#include "wizard/ScriptedUi.h"

namespace orv::test {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "tests_gui";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may be gone by the time static
    // objects are destroyed at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class WizardWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        Open();
    }
    // A new window and form, as the wizard starts.
    void Open() {
        form.reset();
        window.reset();
        window = std::make_unique<WizardWindow>();
        form = std::make_unique<TfrmORVSetup>(*window, procs.Services(), RunChoice{},
                                              (env.Path("wizard") / "orvsetup").string());
        window->Attach(*form);
        window->Start();
        // InitWizard runs from the message loop once the window is shown.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (form->Initializing && std::chrono::steady_clock::now() < deadline) QApplication::processEvents();
        ASSERT_FALSE(form->Initializing);
    }
    void TearDown() override {
        form.reset();
        window.reset();
    }

    template <class W = QWidget>
    W* Widget(const char* name) {
        W* w = window->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Click(const char* name) { Widget<QAbstractButton>(name)->click(); }
    // Types text into a line edit as the user would, then leaves the field.
    void Type(const char* name, const QString& text) {
        auto* edit = Widget<QLineEdit>(name);
        edit->clear();
        for (QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &press);
        }
        emit edit->editingFinished();
    }
    int VisiblePage() { return Widget<QStackedWidget>("PageControl")->currentIndex(); }

    // A key pressed as the user presses it: it goes to the control that has
    // the focus, or to the window when none has.
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = window->focusWidget() ? window->focusWidget() : window.get();
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(target, &release);
    }
    std::string Focused() { return window->focusWidget() ? window->focusWidget()->objectName().toStdString() : ""; }
    // The controls that key (Tab or Shift+Tab) visits from the one named
    // first until it is back there.
    std::vector<std::string> FocusCycle(const std::string& first, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Widget(first.c_str())->setFocus();
        std::vector<std::string> visited = {Focused()};
        for (int i = 0; i < 30; ++i) {
            Press(Qt::Key_Tab, modifiers);
            if (Focused() == first) break;
            visited.push_back(Focused());
        }
        return visited;
    }
    void ExpectFocusCycle(const std::vector<std::string>& order) {
        EXPECT_EQ(FocusCycle(order.front()), order);
        std::vector<std::string> back = {order.front()};
        back.insert(back.end(), order.rbegin(), order.rend() - 1);
        EXPECT_EQ(FocusCycle(order.front(), Qt::ShiftModifier), back);
    }

    WizardEnvironment env;
    test::FakeProcedures procs;
    std::unique_ptr<WizardWindow> window;
    std::unique_ptr<TfrmORVSetup> form;
};

TEST_F(WizardWindowTest, EveryControlHasAWidgetInItsOwnPlace) {
    EXPECT_EQ(window->size(), QSize(542, 366));
    EXPECT_EQ(window->windowTitle(), "Встановлення/Оновлення/Вилучення : «Orvana»");

    std::map<int, std::vector<std::pair<std::string, QRect>>> byPage;
    for (Control* c : form->Controls()) {
        if (c->kind == ControlKind::PageControl || c->kind == ControlKind::Page) continue;
        auto* w = window->findChild<QWidget*>(QString::fromStdString(c->name));
        ASSERT_NE(w, nullptr) << c->name;
        const QRect r = w->geometry();
        EXPECT_FALSE(r.isEmpty()) << c->name;
        EXPECT_TRUE(w->parentWidget()->rect().contains(r)) << c->name << " leaves its page";
        byPage[c->page].emplace_back(c->name, r);
    }
    for (const auto& [page, places] : byPage)
        for (std::size_t i = 0; i < places.size(); ++i)
            for (std::size_t j = i + 1; j < places.size(); ++j)
                EXPECT_FALSE(places[i].second.intersects(places[j].second))
                    << places[i].first << " covers " << places[j].first;

    for (const char* name : {"PriorButton", "NextButton", "CancelButton"})
        EXPECT_EQ(Widget(name)->size(), QSize(75, 25)) << name;
    auto* password = Widget<QLineEdit>("edUserPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), '*');
}

TEST_F(WizardWindowTest, ClicksReachTheModelAndTheWidgetsFollowIt) {
    EXPECT_EQ(VisiblePage(), kPageWelcome);
    EXPECT_TRUE(Widget("PriorButton")->isHidden());

    Click("NextButton");
    EXPECT_EQ(VisiblePage(), kPageChoice);

    // One radio button of a group at a time, in the model and on screen; a
    // second click on a checked button leaves it checked.
    Click("RadioUpdate");
    Click("RadioInstall");
    Click("RadioInstall");
    EXPECT_TRUE(form->RadioInstall->checked);
    EXPECT_FALSE(form->RadioUpdate->checked);
    EXPECT_TRUE(Widget<QRadioButton>("RadioInstall")->isChecked());
    EXPECT_FALSE(Widget<QRadioButton>("RadioUpdate")->isChecked());

    Click("NextButton");
    EXPECT_EQ(VisiblePage(), kPageInstall);
    EXPECT_EQ(form->state.mode, SetupMode::Install);
    EXPECT_FALSE(Widget("PriorButton")->isHidden());

    Click("cbMakeLinksOnDesktop");
    EXPECT_TRUE(form->cbMakeLinksOnDesktop->checked);
    Click("cbMakeLinksOnDesktop");
    EXPECT_FALSE(form->cbMakeLinksOnDesktop->checked);

    // Enabled states set by the model's handlers reach the widgets.
    Click("PriorButton");
    Click("RadioUpdate");
    Click("NextButton");
    ASSERT_EQ(VisiblePage(), kPageUpdate);
    Click("rbUpdateFromInet");
    EXPECT_TRUE(Widget("cbUseProxy")->isEnabled());
    EXPECT_FALSE(Widget("edProxyAddr")->isEnabled());
    Click("cbUseProxy");
    EXPECT_TRUE(Widget("edProxyAddr")->isEnabled());
    EXPECT_FALSE(Widget("UpdateEdit")->isEnabled());
}

TEST_F(WizardWindowTest, EditsCommitThroughTheModelsValidation) {
    // A folder that can be created is accepted, and the folders follow it.
    const QString folder = QString::fromStdString((env.Path("home") / "Apps" / "Orvana").string());
    Type("PathEdit", folder);
    EXPECT_EQ(form->PathEdit->caption, folder.toStdString());
    EXPECT_EQ(form->state.appDir, folder.toStdString());
    EXPECT_EQ(form->state.backupDir, folder.toStdString() + "/Backup");

    // A name that is no file is refused: the field shows its previous text
    // again, although the model itself did not change.
    const std::string existing = env.WriteFile("sets/update.inst");
    Type("UpdateEdit", QString::fromStdString(existing));
    EXPECT_EQ(form->UpdateEdit->caption, existing);
    Type("UpdateEdit", "no such file.inst");
    EXPECT_EQ(form->UpdateEdit->caption, existing);
    EXPECT_EQ(Widget<QLineEdit>("UpdateEdit")->text().toStdString(), existing);

    // The port takes digits only, and may be emptied.
    Type("edProxyPort", "80a8x0");
    EXPECT_EQ(form->edProxyPort->caption, "8080");
    Type("edProxyPort", "");
    EXPECT_EQ(form->edProxyPort->caption, "");
}

// The view catches up with the protocol in batches: between two looks the
// last line shown may have been completed and lines added, or the protocol
// begun anew. Whatever happened, the memo shows the model's lines.
TEST_F(WizardWindowTest, ProtocolMemoFollowsEveryKindOfBatch) {
    auto* memo = Widget<QPlainTextEdit>("ProtocolMemo");
    for (const auto& lines : ProtocolBatches()) {
        form->ProtocolMemo->lines = lines;
        window->SyncAll();
        std::string joined;
        for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
        EXPECT_EQ(memo->toPlainText().toStdString(), joined);
    }
}

// Lines that wrap to many lines of the memo included: the layout counts a
// line as one until it is shown, which once left the last line of a task
// below the bottom of the memo.
TEST_F(WizardWindowTest, ProtocolShowsEveryLineAndKeepsTheLastInView) {
    struct Case {
        int lines;
        int wrappedWords;  // words added to each line, so that it wraps
        bool scrolled;
    };
    for (const Case c : {Case{3, 0, false}, Case{300, 0, true}, Case{3, 100, true}, Case{60, 100, true}}) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines, " + std::to_string(c.wrappedWords) + " words more");
        procs.install = [&](TaskContext& context, const TaskInput&) {
            if (c.wrappedWords == 0) {
                WriteCopyProtocol(context, c.lines);
            } else {
                for (int i = 0; i < c.lines; ++i) {
                    std::string value;
                    for (int w = 0; w < c.wrappedWords; ++w) value += "Облік" + std::to_string(w) + " ";
                    context.AddProtocol("Запис ключа реєстру 'Note" + std::to_string(i) + "'='" + value + "'");
                    context.AddProtocol("...OK", Append::Yes);
                }
            }
            return test::FakeProcedures::Outcome(true);
        };
        form->ProtocolMemo->lines.clear();
        form->state.mode = SetupMode::UpdateFromFile;
        form->RunTask();
        window->SyncAll();
        QApplication::processEvents();

        auto* memo = Widget<QPlainTextEdit>("ProtocolMemo");
        const QStringList shown = memo->toPlainText().split('\n');
        ASSERT_EQ(shown.size(), c.lines);
        EXPECT_EQ(shown.back().toStdString(), form->ProtocolMemo->lines.back());
        EXPECT_TRUE(shown.back().endsWith(" ...OK"));
        QScrollBar* bar = memo->verticalScrollBar();
        EXPECT_EQ(bar->value() > 0, c.scrolled);
        EXPECT_EQ(bar->value(), bar->maximum()) << "the last line is in view";
        QTextCursor end(memo->document());
        end.movePosition(QTextCursor::End);
        EXPECT_LE(memo->cursorRect(end).bottom(), memo->viewport()->height()) << "the end of the last line is shown";

        // The user scrolled back to read; the next line brings the end into
        // view again when the protocol does not fit.
        bar->setValue(0);
        form->Task.AddProtocol("Оновлення застосунку завершено !");
        EXPECT_EQ(bar->value() == bar->maximum(), c.scrolled || bar->maximum() == 0);
        EXPECT_EQ(bar->value() > 0, c.scrolled);
    }
}

TEST_F(WizardWindowTest, CancelDuringATaskIsAskedWhileTheTaskRuns) {
    int steps = 0;
    procs.install = [&](TaskContext& context, const TaskInput&) {
        // The user presses Cancel while the task is busy; the window must
        // handle it between two protocol lines.
        QTimer::singleShot(0, [this] { Click("CancelButton"); });
        while (context.Running() && steps < 1000) {
            context.WaitWhilePaused();
            context.AddProtocol("step " + std::to_string(++steps));
        }
        TaskResult result;
        result.outcome = TaskOutcome::Cancelled;
        return result;
    };
    form->state.mode = SetupMode::UpdateFromFile;
    testing::internal::CaptureStderr();
    form->RunTask();
    const std::string boxes = testing::internal::GetCapturedStderr();

    // Without a display the question takes its default answer, Yes.
    EXPECT_NE(boxes.find("Ви дійсно маєте на меті припинити виконання завдання ?"), std::string::npos) << boxes;
    EXPECT_LT(steps, 1000);
    EXPECT_FALSE(form->Closed());
    window->SyncAll();
    EXPECT_EQ(Widget<QPushButton>("CancelButton")->text(), "Вихід");
    EXPECT_TRUE(Widget("NextButton")->isEnabled());
}

TEST_F(WizardWindowTest, ClosingTheWindowClosesTheForm) {
    EXPECT_FALSE(window->close()) << "the form closes the window itself";
    EXPECT_TRUE(form->Closed());
    EXPECT_TRUE(window->isHidden());
}

// The window has the size of its pages and offers no maximise button.
TEST_F(WizardWindowTest, TheFixedSizeWindowCannotBeMaximised) {
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowHandle()->flags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "the window system would choose the buttons";
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
}

// On every page Tab visits the controls as they are laid out, top to
// bottom and left to right, then the wizard buttons, and Shift+Tab goes
// back the same way; Esc then does what «Відміна» or «Вихід» does.
TEST_F(WizardWindowTest, TabFollowsTheLayoutAndEscLeavesOnEveryPage) {
    for (const TabCase& c : TabCases()) {
        SCOPED_TRACE(c.page);
        Open();
        for (const char* name : c.clicks) Click(name);
        ExpectFocusCycle(c.order);

        // Esc from inside an edit field or from a button alike.
        Press(Qt::Key_Escape);
        EXPECT_TRUE(form->Closed());
        EXPECT_TRUE(window->isHidden());
    }
}

// On the confirmation page Enter acts on the button that has the focus:
// «< Назад» goes back and «Відміна» leaves, and neither starts the task;
// only with the focus off the buttons does the default «Далі >» take it.
TEST_F(WizardWindowTest, EnterActsOnTheFocusedButton) {
    struct Case {
        const char* focus;
        int page;  // after Enter, unless the wizard closed
        bool closed;
        bool taskRan;
    } cases[] = {
        {"PriorButton", kPageInstall, false, false},
        {"CancelButton", kPageConfirm, true, false},
        {"NextButton", kPageProgress, false, true},
        {"AcceptMemo", kPageProgress, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        Open();
        procs.calls.clear();
        for (const char* name : {"NextButton", "RadioInstall", "NextButton", "NextButton"}) Click(name);
        ASSERT_EQ(VisiblePage(), kPageConfirm);
        Widget(c.focus)->setFocus();
        ASSERT_EQ(Focused(), c.focus);
        Press(Qt::Key_Return);
        EXPECT_EQ(form->Closed(), c.closed);
        if (!c.closed) {
            EXPECT_EQ(VisiblePage(), c.page);
        }
        EXPECT_EQ(!procs.calls.empty(), c.taskRan);
    }
}

// The bar under the protocol shows what a task reports, also byte counts
// beyond what an int holds, and goes when the task says so.
TEST_F(WizardWindowTest, TheProgressBarShowsTheBytesATaskReports) {
    std::vector<std::pair<bool, int>> shown;  // visible, value
    procs.install = [&](TaskContext& context, const TaskInput&) {
        auto* bar = Widget<QProgressBar>("SetupProgress");
        // While a task runs the window catches up once per its interval;
        // each report here comes after one has passed.
        const auto interval = [&] {
            std::this_thread::sleep_for(window->UpdateInterval() + std::chrono::milliseconds(10));
        };
        context.ShowTransferProgress(true);
        context.ProgressWorkBegin(6'000'000'000LL);
        for (const std::int64_t done : {0LL, 1'500'000'000LL, 6'000'000'000LL}) {
            interval();
            context.ProgressWork(done);
            shown.emplace_back(bar->isVisible(), bar->value());
        }
        context.ShowTransferProgress(false);
        interval();
        context.AddProtocol("Встановлення застосунку завершено !");
        shown.emplace_back(bar->isVisible(), bar->value());
        return test::FakeProcedures::Outcome(true);
    };
    form->state.mode = SetupMode::Install;
    form->RunTask();
    EXPECT_EQ(shown, (std::vector<std::pair<bool, int>>{{true, 0}, {true, 250}, {true, 1000}, {false, 1000}}));
}

// During a task Esc asks, as «Відміна» does, whether to stop it; on the
// last page it means «Вихід».
TEST_F(WizardWindowTest, EscDuringATaskAsksWhetherToStopIt) {
    std::vector<std::string> order;
    procs.install = [&](TaskContext& context, const TaskInput&) {
        context.AddProtocol("Копіювання файлу 'orvana.exe'");
        order = FocusCycle("ProtocolMemo");
        Press(Qt::Key_Escape);
        return test::FakeProcedures::Outcome(context.Running());
    };
    Click("NextButton");
    Click("RadioInstall");
    Click("NextButton");
    testing::internal::CaptureStderr();
    Click("NextButton");
    Click("NextButton");
    const std::string boxes = testing::internal::GetCapturedStderr();

    // «Далі >» waits for the task to end.
    EXPECT_EQ(order, (std::vector<std::string>{"ProtocolMemo", "CancelButton"}));
    // Without a display the question takes its default answer, Yes.
    EXPECT_NE(boxes.find("Ви дійсно маєте на меті припинити виконання завдання ?"), std::string::npos) << boxes;
    EXPECT_FALSE(form->Task.TaskSucceeded());
    EXPECT_FALSE(form->Closed());

    Click("NextButton");
    ASSERT_EQ(VisiblePage(), kPageFinal);
    EXPECT_EQ(Widget<QPushButton>("CancelButton")->text(), "Вихід");
    Press(Qt::Key_Escape);
    EXPECT_TRUE(form->Closed());
}

// The wizard speaks Ukrainian in its message boxes too, down to the buttons.
TEST(MessageBoxTest, ButtonsAreLabelledInUkrainian) {
    App();
    struct Case {
        MsgButtons buttons;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {MsgButtons::Ok, {"OK"}},
        {MsgButtons::YesNo, {"Так", "Ні"}},
        {MsgButtons::OkCancel, {"OK", "Скасувати"}},
        {MsgButtons::YesNoCancel, {"Так", "Ні", "Скасувати"}},
    };
    for (const Case& c : cases) {
        const MessageBoxSpec box{"Попередження", "Перший рядок\nДругий рядок", MsgIcon::Question, c.buttons};
        const auto dialog = MakeMessageBox(box);
        EXPECT_EQ(dialog->windowTitle().toStdString(), box.caption);
        EXPECT_EQ(dialog->text().toStdString(), box.text);
        EXPECT_EQ(dialog->icon(), QMessageBox::Question);
        std::vector<std::string> labels;
        for (QAbstractButton* b : dialog->buttons()) labels.push_back(b->text().toStdString());
        std::sort(labels.begin(), labels.end());
        std::vector<std::string> expected = c.labels;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(labels, expected);
    }
}

}  // namespace
}  // namespace orv::test

namespace orv {
namespace {

// The package-set file dialog: "*.*" must show every file, also one without
// an extension, as it does on Windows.
TEST(FileDialogTest, EveryFileFilterMatchesFilesWithoutAnExtension) {
    const QStringList filters = NameFilters(kOpenDialogFilter);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0].toStdString(), "Файл установки (*.inst)");
    EXPECT_EQ(filters[1].toStdString(), "Все файлы (*)");
    EXPECT_EQ(NameFilters("Sets|*.inst;*.upd")[0].toStdString(), "Sets (*.inst *.upd)");
}

}  // namespace
}  // namespace orv
