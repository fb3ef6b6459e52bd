#include "platform/Window.h"

#include "platform/Paths.h"

#include "ForkedChild.h"
#include "common/TempEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::platform {
namespace {

using Lines = std::vector<std::string>;

// A raw connection to the endpoint, for senders that misbehave.
int ConnectRaw(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(WindowTest, MessagesReachTheOpenEndpointInOrder) {
    test::TempEnvironment env;
    EXPECT_FALSE(WindowExists("TfrmORVSetup"));
    EXPECT_FALSE(PostWindowMessage("TfrmORVSetup", kMsgClose));

    auto endpoint = WindowEndpoint::Open("TfrmORVSetup");
    ASSERT_NE(endpoint, nullptr);
    EXPECT_GE(endpoint->Descriptor(), 0);
    EXPECT_TRUE(endpoint->Poll().empty());
    EXPECT_TRUE(WindowExists("TfrmORVSetup"));
    EXPECT_FALSE(WindowExists("TRelmo"));

    EXPECT_TRUE(PostWindowMessage("TfrmORVSetup", kMsgForeground));
    EXPECT_TRUE(PostWindowMessage("TfrmORVSetup", kMsgClose));
    EXPECT_EQ(endpoint->Poll(), (Lines{"foreground", "close"}));
    EXPECT_TRUE(endpoint->Poll().empty());
    EXPECT_EQ(endpoint->Lookups(), 1) << "the one look for the window";

    endpoint.reset();
    EXPECT_FALSE(WindowExists("TfrmORVSetup"));
    EXPECT_FALSE(fs::exists(RuntimeDir() / "TfrmORVSetup.sock"));
}

TEST(WindowTest, AWindowOfAnotherProcessIsFoundAndNotTakenOver) {
    test::TempEnvironment env;
    std::unique_ptr<WindowEndpoint> theirs;
    test::ForkedChild child([&] {
        theirs = WindowEndpoint::Open("TRelmo");
        return theirs != nullptr;
    });
    ASSERT_TRUE(child.Ready());
    EXPECT_TRUE(WindowExists("TRelmo"));
    EXPECT_EQ(WindowEndpoint::Open("TRelmo"), nullptr);
    child.Kill();

    // The dead process left its socket file; it is replaced.
    EXPECT_TRUE(fs::exists(RuntimeDir() / "TRelmo.sock"));
    EXPECT_FALSE(WindowExists("TRelmo"));
    auto mine = WindowEndpoint::Open("TRelmo");
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(PostWindowMessage("TRelmo", kMsgClose));
    EXPECT_EQ(mine->Poll(), Lines{"close"});
}

TEST(WindowTest, BadSendersAreDroppedWithoutLosingGoodMessages) {
    test::TempEnvironment env;
    auto endpoint = WindowEndpoint::Open("TfrmORVSetup");
    ASSERT_NE(endpoint, nullptr);
    const fs::path socket = RuntimeDir() / "TfrmORVSetup.sock";

    const int quiet = ConnectRaw(socket);  // connects, never writes
    const int flood = ConnectRaw(socket);  // one overlong line
    const std::string junk(4000, 'x');
    ASSERT_GT(::write(flood, junk.data(), junk.size()), 0);
    const int unfinished = ConnectRaw(socket);  // closes without a newline
    ASSERT_EQ(::write(unfinished, "foreground", 10), 10);
    ::close(unfinished);
    EXPECT_TRUE(PostWindowMessage("TfrmORVSetup", kMsgClose));

    EXPECT_EQ(endpoint->Poll(), (Lines{"foreground", "close"}));
    EXPECT_EQ(endpoint->Lookups(), 0) << "senders that wrote something did not just look";
    ::close(quiet);
    ::close(flood);
    EXPECT_FALSE(PostWindowMessage("TfrmORVSetup", "two\nlines"));
    EXPECT_FALSE(PostWindowMessage("../escape", kMsgClose));
}

// A window whose owner hangs does not take its messages off the queue. Asking
// for it again and again (a user starting the wizard once more while the
// application hangs) must never make the asking process hang too; a window
// that is only busy for a moment still gets its message.
TEST(WindowTest, ABusyOrHungWindowDoesNotBlockTheCaller) {
    test::TempEnvironment env;
    auto endpoint = WindowEndpoint::Open("TRelmo");
    ASSERT_NE(endpoint, nullptr);

    auto asking = std::async(std::launch::async, [] {
        int found = 0;
        for (int i = 0; i < 64; ++i) found += WindowExists("TRelmo") ? 1 : 0;
        const bool posted = PostWindowMessage("TRelmo", kMsgClose);
        return std::make_pair(found, posted);
    });
    const bool finished = asking.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Closing the endpoint frees a caller that is stuck, so the test ends either way.
    if (!finished) endpoint.reset();
    ASSERT_TRUE(finished) << "a call to a hung window did not return";
    const auto [found, posted] = asking.get();
    EXPECT_EQ(found, 64) << "a hung window is still there";
    EXPECT_FALSE(posted) << "no room in the queue of a window that never reads";

    // The owner reads again a little later, while a message waits for room.
    ASSERT_NE(endpoint, nullptr);
    auto later = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return endpoint->Poll();
    });
    EXPECT_TRUE(PostWindowMessage("TRelmo", kMsgForeground));
    Lines lines = later.get();
    for (auto& line : endpoint->Poll()) lines.push_back(line);
    EXPECT_EQ(lines, Lines{"foreground"});
}

}  // namespace
}  // namespace orv::platform
