#include "gui/qt/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace orv {
namespace {

MsgResult DefaultButton(MsgButtons buttons) {
    switch (buttons) {
        case MsgButtons::Ok:
        case MsgButtons::OkCancel: return MsgResult::Ok;
        case MsgButtons::YesNo:
        case MsgButtons::YesNoCancel: return MsgResult::Yes;
    }
    return MsgResult::Ok;
}

QMessageBox::StandardButtons QtButtons(MsgButtons buttons) {
    switch (buttons) {
        case MsgButtons::Ok: return QMessageBox::Ok;
        case MsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
        case MsgButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
        case MsgButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon QtIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::None: return QMessageBox::NoIcon;
        case MsgIcon::Error: return QMessageBox::Critical;
        case MsgIcon::Warning: return QMessageBox::Warning;
        case MsgIcon::Question: return QMessageBox::Question;
        case MsgIcon::Information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

MsgResult FromQt(int button, MsgButtons buttons) {
    switch (button) {
        case QMessageBox::Ok: return MsgResult::Ok;
        case QMessageBox::Yes: return MsgResult::Yes;
        case QMessageBox::No: return MsgResult::No;
        case QMessageBox::Cancel: return MsgResult::Cancel;
    }
    // Closed with the window's close button: what Escape would answer.
    return buttons == MsgButtons::Ok ? MsgResult::Ok : buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool IsHeadless() {
    if (const char* qpa = std::getenv("QT_QPA_PLATFORM")) {
        if (std::strcmp(qpa, "offscreen") == 0 || std::strcmp(qpa, "minimal") == 0) return true;
    }
    return !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY");
}

MsgResult ShowMessageBox(const MessageBoxSpec& box, QWidget* owner) {
    if (IsHeadless()) {
        std::fprintf(stderr, "%s\n%s\n\n", box.caption.c_str(), box.text.c_str());
        std::fflush(stderr);
        return DefaultButton(box.buttons);
    }
    // The start-up boxes come before the wizard has created its application
    // object; a dialog needs one.
    static int argc = 1;
    static char name[] = "orvsetup";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> ownApp;
    if (!QApplication::instance()) ownApp = std::make_unique<QApplication>(argc, argv);

    return FromQt(MakeMessageBox(box, owner)->exec(), box.buttons);
}

MsgResult ShowMessageBox(const MessageBoxSpec& box) {
    return ShowMessageBox(box, nullptr);
}

std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxSpec& box, QWidget* owner) {
    auto dialog = std::make_unique<QMessageBox>(QtIcon(box.icon), QString::fromStdString(box.caption),
                                                QString::fromStdString(box.text), QtButtons(box.buttons), owner);
    const std::pair<QMessageBox::StandardButton, const char*> labels[] = {{QMessageBox::Ok, "OK"},
                                                                          {QMessageBox::Yes, "Так"},
                                                                          {QMessageBox::No, "Ні"},
                                                                          {QMessageBox::Cancel, "Скасувати"}};
    for (const auto& [button, label] : labels)
        if (QAbstractButton* b = dialog->button(button)) b->setText(QString::fromUtf8(label));
    if (box.topMost) dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    return dialog;
}

}  // namespace orv
