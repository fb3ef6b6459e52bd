#include "gui/qt/Startup.h"

#include <filesystem>
#include <system_error>

namespace orv {
namespace {

bool SameAscii(const std::string& a, const char* b) {
    std::string_view bv(b);
    if (a.size() != bv.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(bv[i])) return false;
    }
    return true;
}

// A regular file, as the platform's file-exists test sees it: a folder of
// that name does not count.
bool FileExists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(name), ec);
}

}  // namespace

CommandLineChoice ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineChoice choice;
    if (args.empty()) return choice;
    const std::string& first = args[0];
    if (SameAscii(first, "/uninst")) {
        choice.mode = kModeUninstall;
    } else if (SameAscii(first, "/update")) {
        if (args.size() < 2) {
            choice.mode = kModeUpdateFromInternet;
        } else if (FileExists(args[1])) {
            choice.mode = kModeUpdateFromFile;
            choice.updateFile = args[1];
        } else {
            choice.error = BadUpdateFileBox(first, args[1]);
        }
    }
    return choice;
}

MessageBoxSpec ApplicationRunningBox() {
    const std::string product = kProductTitle;
    MessageBoxSpec box;
    box.caption = "Оновлення застосунку " + product;
    box.text = "Оновлення можливе лише за умови\n"
               "завершення роботи застосунку " + product + "\n"
               "Для продовження роботи потрібно закрити застосунок " + product + ".";
    box.icon = MsgIcon::Error;
    box.buttons = MsgButtons::Ok;
    box.topMost = true;
    return box;
}

MessageBoxSpec BadUpdateFileBox(const std::string& first, const std::string& second) {
    MessageBoxSpec box;
    box.caption = "Помилка у параметрах запуску оновлення";
    box.text = "Зазначено параметр: " + first + " " + second + "\n"
               "Допустимі значення: /update або /update і'мя_файлу\n"
               "Якщо і'мя файлу містить символ пробіл його потрібно зазначити у подвійних лапках:\n"
               "Наприклад: /update \"drive_name:\\і'мя файлу.upd\"\n"
               "Файл '" + second + "' не знайдено";
    box.icon = MsgIcon::Error;
    box.buttons = MsgButtons::Ok;
    return box;
}

}  // namespace orv
