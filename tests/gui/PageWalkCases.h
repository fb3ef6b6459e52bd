#pragma once
// The page walk's cases that every view of the wizard passes alike.
#include <string>
#include <vector>

#include "task/Task.h"

namespace orv::test {

// On every page Tab visits the controls as they are laid out, top to
// bottom and left to right, then the wizard buttons: the page, the clicks
// from the welcome page that reach it, and the order.
struct TabCase {
    const char* page;
    std::vector<const char*> clicks;
    std::vector<std::string> order;
};

inline const std::vector<TabCase>& TabCases() {
    static const std::vector<TabCase> cases = {
        {"welcome", {}, {"NextButton", "CancelButton"}},
        {"choice", {"NextButton"}, {"RadioInstall", "RadioUpdate", "RadioUninstall", "NextButton", "CancelButton"}},
        {"folders",
         {"NextButton", "RadioInstall", "NextButton"},
         {"PathEdit", "BrowseButton", "DataPathEdit", "DataBrowseButton", "cbAllUsers", "cbMakeLinksOnDesktop",
          "PriorButton", "NextButton", "CancelButton"}},
        {"update from a file",
         {"NextButton", "RadioUpdate", "NextButton", "rbUpdateFromFile"},
         {"rbUpdateFromFile", "UpdateEdit", "UpdateButton", "rbUpdateFromInet", "cbSaveUpdPack", "PriorButton",
          "NextButton", "CancelButton"}},
        {"update through a proxy",
         {"NextButton", "RadioUpdate", "NextButton", "rbUpdateFromInet", "cbUseProxy"},
         {"rbUpdateFromFile", "rbUpdateFromInet", "cbUseProxy", "edProxyAddr", "edProxyPort", "edUserName",
          "edUserPassword", "cbKeepAlive", "cbSaveUpdPack", "PriorButton", "NextButton", "CancelButton"}},
        {"confirmation",
         {"NextButton", "RadioInstall", "NextButton", "NextButton"},
         {"AcceptMemo", "PriorButton", "NextButton", "CancelButton"}},
    };
    return cases;
}

// The view catches up with the protocol in batches: between two looks the
// last line shown may have been completed and lines added, or the protocol
// begun anew. Whatever happened, the memo must show the model's lines.
inline const std::vector<std::vector<std::string>>& ProtocolBatches() {
    static const std::vector<std::vector<std::string>> states{
        {"a"},
        {"a ...OK", "b"},                    // the last line completed, one added
        {"a ...OK", "b ...OK", "c", "d"},    // the same with several added
        {"a ...OK", "b ...OK", "c", "d x"},  // only the last line completed
        {"e"},                               // a new protocol
        {},
        {"f", "g"},
        {"f", "g", "Копіювання файлу 'ґанок.dll'"},
    };
    return states;
}

// A task's protocol of that many copied files, each line long enough to
// wrap in the memo and completed by "...OK" as the copy ends.
inline void WriteCopyProtocol(TaskContext& context, int files) {
    for (int i = 0; i < files; ++i) {
        context.AddProtocol("Копіювання файлу 'file" + std::to_string(i) +
                            ".dll' з довгою назвою, що може переноситись");
        context.AddProtocol("...OK", Append::Yes);
    }
}

}  // namespace orv::test
