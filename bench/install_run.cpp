// Runs the whole install procedure on a package set, as the wizard does but
// without a window, for the benchmarks: install_run SET APPDIR DATADIR.
// Prints the protocol's last line; the exit code is 0 when the run succeeded.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/InstallUpdate.h"
#include "util/FileCtrlUtils.h"

namespace {

class QuietContext : public orv::TaskContext {
public:
    void AddProtocol(const std::string& text, orv::Append append) override {
        orv::AddProtocolLine(lines_, text, append);
    }
    void WaitWhilePaused() override {}
    bool Paused() const override { return false; }
    bool Running() const override { return true; }
    void ShowError(const std::string&, const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void ShowTransferProgress(bool) override {}
    void ProgressWorkBegin(std::int64_t) override {}
    void ProgressWork(std::int64_t) override {}
    void ProgressWorkEnd() override {}
    void ProgressPackage(const std::string&) override {}
    std::string Last() const { return lines_.empty() ? std::string() : lines_.back(); }

private:
    std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: install_run SET APPDIR DATADIR\n");
        return 2;
    }
    orv::TaskInput input;
    input.mode = orv::SetupMode::Install;
    input.packageFile = argv[1];
    input.folders = {argv[2], argv[3], {}};
    QuietContext context;
    const orv::TaskResult result = orv::InstallUpdate(input, context, {});
    std::printf("%s (%zu items)\n", context.Last().c_str(), result.placedItems.size());
    return result.Succeeded() ? 0 : 1;
}
