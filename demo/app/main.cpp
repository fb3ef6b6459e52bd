// Stand-in for the installed Orvana application.
//
// The setup wizard relies on exactly two things of the real application, and
// this program does them the way the real one must:
//   1. While it runs it holds the named flag "ORVANA", so the wizard knows it
//      is running.
//   2. Its main window has the class "TRelmo" and closes when it is asked to
//      ("close"), ending the program; on POSIX the window is the endpoint
//      "TRelmo" that the owner polls.
// Options for tests:
//   --ignore-close  keeps running when asked to close;
//   --no-window     holds the flag but opens no "TRelmo" window;
//   --data DIR      opens every table of the database folder DIR and keeps
//                   it open while it runs, as the real application does
//                   (an open table that is not in use holds no lock, so the
//                   wizard can still check and repair it).
// It prints "orvana: ready" once both are in place, and then what reaches its
// window: "orvana: looked for N times" when the number of processes that
// looked whether the window is there has grown, and "orvana: got <message>"
// for each message, in that order.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/DatabaseTable.h"
#include "platform/Instance.h"
#include "util/FileCtrlUtils.h"
#include "platform/Window.h"

namespace pl = orv::platform;

int main(int argc, char** argv) {
    bool ignoreClose = false;
    bool noWindow = false;
    std::string dataDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-close") == 0) {
            ignoreClose = true;
        } else if (std::strcmp(argv[i], "--no-window") == 0) {
            noWindow = true;
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            dataDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: orvana.exe [--ignore-close] [--no-window] [--data DIR]\n");
            return 2;
        }
    }

    bool alreadyRunning = false;
    std::unique_ptr<pl::NamedFlag> flag = pl::NamedFlag::Create("ORVANA", alreadyRunning);
    if (!flag) {
        std::fprintf(stderr, "orvana: %s\n", alreadyRunning ? "already running" : "cannot take the flag \"ORVANA\"");
        return 1;
    }

    std::unique_ptr<pl::WindowEndpoint> window;
    if (!noWindow) {
        window = pl::WindowEndpoint::Open("TRelmo");
        if (!window) {
            std::fprintf(stderr, "orvana: cannot open the window \"TRelmo\"\n");
            return 1;
        }
    }

    std::vector<std::unique_ptr<orv::DatabaseTable>> tables;
    if (!dataDir.empty()) {
        for (const std::string& file : orv::ListFiles(dataDir, "*.dat", orv::WithFolder::No)) {
            auto table = std::make_unique<orv::DatabaseTable>();
            table->DatabaseName = dataDir;
            table->TableName = file.substr(0, file.size() - 4);
            table->SetReadOnly(true);
            try {
                table->Open();
                tables.push_back(std::move(table));
            } catch (const orv::EDatabaseError& e) {
                std::fprintf(stderr, "orvana: cannot open %s: %s\n", file.c_str(), e.what());
            }
        }
        std::printf("orvana: %zu tables open\n", tables.size());
    }

    std::printf("orvana: ready\n");
    std::fflush(stdout);

    // The real application reacts to its window messages from its message
    // loop; polling a few times a second is enough for a stand-in.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!window) continue;
        const int looksBefore = window->Lookups();
        const std::vector<std::string> messages = window->Poll();
        if (window->Lookups() != looksBefore) std::printf("orvana: looked for %d times\n", window->Lookups());
        for (const std::string& message : messages) std::printf("orvana: got %s\n", message.c_str());
        std::fflush(stdout);
        for (const std::string& message : messages) {
            if (message == pl::kMsgClose && !ignoreClose) {
                std::printf("orvana: closing\n");
                std::fflush(stdout);
                return 0;
            }
        }
    }
}
